/*
 * Keeps a process-wide list of files, each with its path, device, inode and SHA-256, and uses it
 * to decide whether a file may be removed. Records come in through remember, remember_present and
 * replace_and_remember; is_known and remove_if_known ask about the file now on disk, so a file
 * swapped in at a recorded path does not match. One mutex guards the list and is not held while a
 * file is read or hashed. The lock checks stand apart from the list and judge a file by its type,
 * size and text.
 */
#include "commands/batch_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

#include "util/file_io.hpp"
#include "util/os_error.hpp"
#include "util/sha256.hpp"
#include "util/work_file.hpp"

namespace commands::batch_files {

namespace {

struct Known {
    std::string path;
    dev_t dev;
    ino_t ino;
    std::string sha256;
};

std::mutex mu;
std::vector<Known>& known() {
    static std::vector<Known> k;
    return k;
}

// Keeps at most one record per path, but two paths may share a device and inode, as hard links do.
void record(const std::string& path, const struct stat& st, std::string sha) {
    std::lock_guard<std::mutex> lk(mu);
    for (auto& k : known()) {
        if (k.path == path) {
            k = {path, st.st_dev, st.st_ino, std::move(sha)};
            return;
        }
    }
    known().push_back({path, st.st_dev, st.st_ino, std::move(sha)});
}

// Goes by inode rather than path, so records made under other names of the same file are dropped
// with it.
void forget(dev_t dev, ino_t ino) {
    std::lock_guard<std::mutex> lk(mu);
    auto& k = known();
    std::erase_if(k, [&](const Known& e) { return e.dev == dev && e.ino == ino; });
}

}  // namespace

void remember(const std::string& path, const struct stat& st, std::string_view content) {
    record(path, st, util::sha256_hex(content));
}

void remember_present(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    auto sha = util::sha256_of_file(path);
    // Hashing opens the path by name a second time. If another file took its place meanwhile, the
    // digest would be paired with the wrong inode, so the record is given up.
    struct stat again {};
    if (!sha || ::stat(path.c_str(), &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino) return;
    record(path, st, std::move(*sha));
}

void forget_present(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) forget(st.st_dev, st.st_ino);
}

bool is_known(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Matching digests are copied out so that the mutex is free during the slow file read. There
    // can be several, as one inode may be recorded under more than one path.
    std::vector<std::string> digests;
    {
        std::lock_guard<std::mutex> lk(mu);
        for (const auto& k : known())
            if (k.dev == st.st_dev && k.ino == st.st_ino) digests.push_back(k.sha256);
    }
    if (digests.empty()) return false;
    auto sha = util::sha256_of_file(path);
    if (!sha) return false;
    for (const auto& d : digests)
        if (d == *sha) return true;
    return false;
}

util::Status remove_if_known(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    if (!is_known(path)) return {};
    if (::unlink(path.c_str()) != 0) return util::err(util::os_error_text(errno));
    // Uses the stat taken before the unlink, since the path no longer leads to the file. Inode
    // numbers are reused, so a stale record could otherwise meet a new file.
    forget(st.st_dev, st.st_ino);
    return {};
}

namespace {
constexpr size_t kMaxLockBytes = 32;
}  // namespace

// Takes an optional sign, digits, then white space, and accepts if that used up the text.
// "-12\r\n" passes; "-" fails for want of a digit, and "12 3" stops at the 3.
bool is_lock_text(std::string_view content) {
    if (content.size() > kMaxLockBytes) return false;
    size_t i = 0;
    if (i < content.size() && content[i] == '-') {
        ++i;
        if (i == content.size() || content[i] < '0' || content[i] > '9') return false;
    }
    while (i < content.size() && content[i] >= '0' && content[i] <= '9') ++i;
    while (i < content.size() && (content[i] == ' ' || content[i] == '\t' || content[i] == '\r' || content[i] == '\n'))
        ++i;
    return i == content.size();
}

bool is_lock_file(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (static_cast<uint64_t>(st.st_size) > kMaxLockBytes) return false;
    // O_NOFOLLOW refuses a link put there since the lstat, and O_NONBLOCK keeps a FIFO put there
    // from blocking the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    // One byte over the limit: a file that grew after the lstat yields 33 bytes, which
    // is_lock_text refuses.
    char buf[kMaxLockBytes + 1];
    size_t got = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        if (got == sizeof buf) break;
    }
    // Ties the descriptor to the file lstat saw, so the text judged belongs to that same inode.
    struct stat opened {};
    const bool same = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == st.st_dev &&
                      opened.st_ino == st.st_ino;
    ::close(fd);
    return same && is_lock_text(std::string_view(buf, got));
}

util::Status replace_and_remember(const std::string& path, std::string_view data, bool durable) {
    auto w = util::work_file::WorkFile::create_beside(path);
    if (!w) return util::err(w.error());
    KV_TRY(util::file_io::write_all(w->fd(), data));
    // Taken from the work file before the commit: a rename keeps device and inode, so these
    // identify the file once it is at the path.
    struct stat st {};
    if (::fstat(w->fd(), &st) != 0) return util::err(util::os_error_text(errno));
    KV_TRY(w->commit(path, durable));
    remember(path, st, data);
    return {};
}

}  // namespace commands::batch_files
