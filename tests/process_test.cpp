#include <gtest/gtest.h>

#include "util/process.hpp"

namespace {

TEST(Process, DrainsBothPipesAndReportsStatus) {
    // More than a pipe buffer on both outputs at once must not dead-lock.
    auto r = util::process::run({"/bin/sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; exit 3"});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 3);
    EXPECT_EQ(r->out.size(), 300000u);
    EXPECT_EQ(r->err.size(), 300000u);
}

TEST(Process, StdinIsEmptyAndCwdApplies) {
    auto r = util::process::run({"/bin/sh", "-c", "cat; pwd"}, {.cwd = std::filesystem::path("/tmp")});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->out, "/tmp\n");
}

TEST(Process, MissingProgramIsAnError) {
    auto r = util::process::run({"/nonexistent/tool"});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
    auto n = util::process::run({"no-such-tool-anywhere"});
    EXPECT_FALSE(n.ok());
}

}  // namespace
