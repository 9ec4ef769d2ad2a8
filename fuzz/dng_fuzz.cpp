// The decoder-to-writer path on small inputs: LibRaw parses whatever it is
// given, and whatever it accepts goes through the thumbnail and the DNG
// writer into memory.
//
// The app runs LibRaw in a child process, because LibRaw (a system library,
// not ours) crashes on some damaged files: the file then fails alone. The
// target does the same with LibRaw's own steps first, and an input that
// crashes them is one the app contains; everything else goes through our
// code in this process, where the sanitizers see it.
//
// The child is started once and decodes input after input: a fork of this
// process (the sanitizers' memory and the fuzzer's) took most of each run's
// time. A child that dies is replaced at the next input.
//
// The child is this program started afresh, never a fork of it: a fork
// inherits the locks other threads hold at that moment (the sanitizer's
// allocator, taken by the fuzzer's memory-watch thread as it starts, left a
// child waiting for ever on its first allocation), and LibRaw's OpenMP
// threads, once the fuzzer's own process has run a parallel loop, do not
// exist in a fork that then enters one.
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/dng_convert.hpp"

namespace {

// Headers may claim huge images; keep allocations small so runs stay fast.
constexpr unsigned kMaxRawMemoryMb = 64;

// How the fuzzer tells the program it starts that it is the decoder child,
// and the descriptor its end of the socket is on.
constexpr const char* kChildVariable = "KELVRA_DNG_FUZZ_DECODER_FD";
constexpr int kChildFd = 100;

bool read_all(int fd, void* into, size_t n) {
    auto* p = static_cast<char*>(into);
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool send_all(int fd, const void* from, size_t n) {
    const auto* p = static_cast<const char*>(from);
    while (n > 0) {
        // MSG_NOSIGNAL: a child that died must not end the fuzzer by SIGPIPE.
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Reads [size][bytes] requests and answers each with one byte once the
// decoder is through with it; ends when the fuzzer's end closes.
[[noreturn]] void decode_loop(int fd) {
    // A crash in LibRaw ends the child by its signal, without the
    // sanitizer's or the fuzzer's report: it is not ours to report.
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(sig, SIG_DFL);
    std::vector<uint8_t> buf;
    for (uint32_t size = 0; read_all(fd, &size, sizeof size);) {
        buf.resize(size);
        if (size > 0 && !read_all(fd, buf.data(), size)) break;
        (void)commands::dng::decode_buffer(buf.data(), buf.size(), kMaxRawMemoryMb);
        const char done = 1;
        if (!send_all(fd, &done, 1)) break;
    }
    ::_exit(0);
}

class Decoder {
public:
    // Whether LibRaw's steps came through `data` without ending the child.
    bool survives(const uint8_t* data, size_t size) {
        if (pid_ < 0 && !start()) return true;
        const auto n = static_cast<uint32_t>(size);
        char done = 0;
        if (send_all(fd_, &n, sizeof n) && send_all(fd_, data, size) && read_all(fd_, &done, 1)) return true;
        stop();
        return false;
    }

private:
    bool start() {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
        // The child's end is moved to a known number (dup2 clears its
        // close-on-exec); the fuzzer's end closes on exec.
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, pair[1], kChildFd);
        // This environment, and the variable that makes the child one.
        std::string marker = std::string(kChildVariable) + "=" + std::to_string(kChildFd);
        std::vector<char*> env;
        for (char** e = environ; *e; ++e) env.push_back(*e);
        env.push_back(marker.data());
        env.push_back(nullptr);
        char exe[] = "/proc/self/exe";
        char* argv[] = {exe, nullptr};
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, exe, &fa, nullptr, argv, env.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(pair[1]);
        if (rc != 0) {
            ::close(pair[0]);
            return false;
        }
        pid_ = pid;
        fd_ = pair[0];
        return true;
    }

    void stop() {
        ::close(fd_);
        fd_ = -1;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
};

Decoder decoder;

}  // namespace

// The decoder child never gets to the fuzzer's own start: it decodes until
// the fuzzer's end of the socket closes.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* fd = std::getenv(kChildVariable)) {
        ::unsetenv(kChildVariable);
        decode_loop(std::atoi(fd));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    if (!decoder.survives(data, size)) return 0;
    commands::dng::MemorySink sink;
    (void)commands::dng::convert_buffer(data, size, sink, kMaxRawMemoryMb);
    return 0;
}
