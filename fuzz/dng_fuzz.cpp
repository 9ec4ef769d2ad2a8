// The decoder-to-writer path on small inputs: LibRaw parses whatever it is
// given, and whatever it accepts goes through the thumbnail and the DNG
// writer into memory.
//
// The app runs LibRaw in a child process, because LibRaw (a system library,
// not ours) crashes on some damaged files: the file then fails alone. The
// target does the same with LibRaw's own steps first, and an input that
// crashes them is one the app contains; everything else goes through our
// code in this process, where the sanitizers see it.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>

#include "commands/dng_convert.hpp"

namespace {

// Headers may claim huge images; keep allocations small so runs stay fast.
constexpr unsigned kMaxRawMemoryMb = 64;

bool decoder_survives(const uint8_t* data, size_t size) {
    const pid_t pid = ::fork();
    if (pid < 0) return true;
    if (pid == 0) {
        // A crash in LibRaw ends the child by its signal, without the
        // sanitizer's or the fuzzer's report: it is not ours to report.
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(sig, SIG_DFL);
        (void)commands::dng::decode_buffer(data, size, kMaxRawMemoryMb);
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return true;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    if (!decoder_survives(data, size)) return 0;
    commands::dng::MemorySink sink;
    (void)commands::dng::convert_buffer(data, size, sink, kMaxRawMemoryMb);
    return 0;
}
