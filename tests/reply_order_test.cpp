#include <gtest/gtest.h>

#include "support/bridge.hpp"
#include "support/temp_dir.hpp"

namespace {

// Records reach the page with their keys in the record's field order, not
// sorted: the reply line carries the usage store as version, pinned, usage,
// camera_lens.
TEST(ReplyOrder, RecordsKeepTheirFieldOrderOnTheWire) {
    testing_support::TempDir home;
    testing_support::Bridge b(home.path());
    auto r = b.call("get_usage_store");
    ASSERT_TRUE(r.ok) << r.error();
    ASSERT_EQ(b.finish(), 0);
    EXPECT_NE(b.stdout_text().find(R"("value":{"version":1,"pinned":)"), std::string::npos) << b.stdout_text();
}

}  // namespace
