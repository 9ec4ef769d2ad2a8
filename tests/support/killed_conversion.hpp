// A DNG conversion stopped outright, for the tests of what it leaves behind.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "commands/dng.hpp"

namespace testing_support {

// Converts `in` to `out` in a process of its own that is killed (SIGKILL)
// while the decoder works, as a kill -9 or a power cut stops the app: what
// the conversion wrote so far stays as it was.
inline void convert_and_get_killed(const std::filesystem::path& in, const std::filesystem::path& out,
                                   const std::filesystem::path& notes_dir) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        commands::dng::set_decoder_child_hook([](const std::string&) {
            ::kill(::getppid(), SIGKILL);
            ::pause();
        });
        (void)commands::dng::convert_to_dng_impl(in.string(), out.string(), nullptr, notes_dir);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

}  // namespace testing_support
