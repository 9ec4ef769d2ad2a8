// The HTTP client against the stand-in service on 127.0.0.1: what it refuses
// to send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_service.hpp"
#include "util/http.hpp"

namespace {

using testing_support::FakeService;

// A header is one line: a CR, LF or NUL in its name or value would end it
// and start lines of the value's choosing (more headers, a second request).
// Such a request is not sent at all, and the text never shows the value.
TEST(HttpHeaders, ALineBreakOrNulInAHeaderSendsNothing) {
    FakeService svc;
    const std::string value_text = "refused to send the X-Test header: its value holds a line break or a NUL character";
    const std::string name_text = "refused to send a request header whose name holds a line break or a NUL character";
    struct Case {
        std::string name;
        std::string value;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"X-Test", "secret\r\nX-Injected: yes", value_text},
        {"X-Test", "secret\nX-Injected: yes", value_text},
        {"X-Test", "secret\rX-Injected: yes", value_text},
        {"X-Test", std::string("secret\0X-Injected: yes", 22), value_text},
        {"X-Test\r\nX-Injected", "yes", name_text},
        {std::string("X-Test\0X", 8), "yes", name_text},
    };
    for (const auto& c : cases) {
        util::http::Request req;
        req.method = "POST";
        req.url = svc.base() + "/headers";
        req.headers = {{"User-Agent", "test"}, {c.name, c.value}};
        auto r = util::http::send(req);
        ASSERT_FALSE(r.ok()) << c.value;
        EXPECT_EQ(r.error(), c.error);
        EXPECT_EQ(r.error().find("secret"), std::string::npos);
    }
    EXPECT_TRUE(svc.requests().empty());

    // Anything else goes as it is.
    util::http::Request ok;
    ok.url = svc.base() + "/headers";
    ok.headers = {{"X-Test", "a: b\tc \xC3\xA9"}};
    auto r = util::http::send(ok);
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(svc.requests().size(), 1u);
    EXPECT_EQ(svc.requests()[0].header("X-Test"), "a: b\tc \xC3\xA9");
}

}  // namespace
