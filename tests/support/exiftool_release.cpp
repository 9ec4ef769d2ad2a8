/*
 * Packs gzip-compressed tar archives in memory and publishes one of them, with a JSON release
 * record, on a local HTTPS server. By default the archive is a tree gathered from the ExifTool
 * installed on the machine. The ReleaseIndex constructor takes the archive, starts the server,
 * then fills the record from the server's address and the archive's hash. From then on requests go
 * through answer(), which holds the mutex while it picks the reply.
 */
#include "support/exiftool_release.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include "support/temp_dir.hpp"

namespace testing_support {

namespace fs = std::filesystem;

std::string tar_gz(const std::vector<Entry>& entries) {
    std::string out;
    struct archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    // libarchive passes compressed output to the callback in pieces, with `out` as the user
    // pointer, so `out` must outlive the close below. Returning n reports the whole piece as
    // taken.
    archive_write_open(
        a, &out, nullptr,
        [](struct archive*, void* user, const void* buf, size_t n) -> la_ssize_t {
            static_cast<std::string*>(user)->append(static_cast<const char*>(buf), n);
            return static_cast<la_ssize_t>(n);
        },
        nullptr);
    for (const auto& e : entries) {
        struct archive_entry* ae = archive_entry_new();
        archive_entry_set_pathname(ae, e.name.c_str());
        archive_entry_set_perm(ae, e.mode.value_or(e.type == 'd' ? 0755 : 0644));
        archive_entry_set_mtime(ae, 1700000000, 0);
        switch (e.type) {
            case 'd': archive_entry_set_filetype(ae, AE_IFDIR); break;
            case 'l':
                archive_entry_set_filetype(ae, AE_IFLNK);
                archive_entry_set_symlink(ae, e.link.c_str());
                break;
            case 'h':
                // A hard link is a regular entry with a link target; no size is set and no data
                // follows the header.
                archive_entry_set_filetype(ae, AE_IFREG);
                archive_entry_set_hardlink(ae, e.link.c_str());
                break;
            default:
                archive_entry_set_filetype(ae, AE_IFREG);
                // The tar header stores the size ahead of the data, so it must be set before the
                // header is written.
                archive_entry_set_size(ae, static_cast<la_int64_t>(e.data.size()));
        }
        archive_write_header(a, ae);
        if (e.type == 'f' && !e.data.empty()) archive_write_data(a, e.data.data(), e.data.size());
        archive_entry_free(ae);
    }
    // Closing flushes what the compressor still holds into `out`; before this the archive is
    // incomplete.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}

// The distribution as the index serves it, built from Debian's ExifTool.
const std::string& real_distribution() {
    static const std::string archive = [] {
        std::vector<Entry> entries;
        const std::string top = "Image-ExifTool-12.57/";
        entries.push_back({top, 'd', "", 0755, ""});
        entries.push_back({top + "exiftool", 'f', read_file("/usr/bin/exiftool"), 0755, ""});
        entries.push_back({top + "lib/", 'd', "", 0755, ""});
        entries.push_back({top + "lib/Image/", 'd', "", 0755, ""});
        const fs::path base = "/usr/share/perl5/Image";
        for (const auto& e : fs::recursive_directory_iterator(base)) {
            const std::string rel = fs::relative(e.path(), base).string();
            // A prefix test on the relative path: "ExifTool.pm" and "ExifTool/Canon.pm" stay,
            // other modules under Image are skipped.
            if (rel.rfind("ExifTool", 0) != 0) continue;
            const std::string name = top + "lib/Image/" + rel;
            if (e.is_directory()) {
                entries.push_back({name + "/", 'd', "", 0755, ""});
            } else if (e.is_regular_file()) {
                entries.push_back({name, 'f', read_file(e.path()), 0644, ""});
            }
        }
        return tar_gz(entries);
    }();
    return archive;
}

std::string sha256(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
    std::string out;
    // Two lowercase hex digits per byte, so the 32-byte digest gives 64 characters.
    for (unsigned i = 0; i < n; ++i) out += fmt::format("{:02x}", md[i]);
    return out;
}

// server_ is the last member declared, so the mutex, archive and record exist before its handler
// can use them.
ReleaseIndex::ReleaseIndex(const fs::path& dir, std::string archive)
    : archive_(std::move(archive)), server_(dir / "tls", [this](const HttpsServer::Request& r) { return answer(r); }) {
    record_ = {{"name", "Image-ExifTool-12.57"},
               {"version", "12.57"},
               {"download_url", server_.base_url() + kArchivePath},
               {"checksum_sha256", sha256(archive_)},
               {"checksum_md5", "0"}};
}

HttpsServer::Response ReleaseIndex::answer(const HttpsServer::Request& r) {
    std::lock_guard<std::mutex> lk(mu_);
    // A record replaced by a JSON string is sent as its bare text, without quotes, which allows a
    // body that isn't JSON.
    if (r.path == kReleasePath)
        return {release_status, record_.is_string() ? record_.get<std::string>() : record_.dump()};
    if (r.path == kArchivePath) return {200, archive_, "application/x-gzip"};
    if (auto it = redirects.find(r.path); it != redirects.end()) return {302, "", "text/plain", it->second};
    return {404, "{}"};
}

}  // namespace testing_support
