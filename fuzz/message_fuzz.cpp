// A command message as either transport reads it: any bytes in, a value
// nested no deeper than the argument reader's limit (plus the message's own
// level) or a refusal, never a crash; what is accepted can be moved, copied,
// written and read by the strict reader without running out of stack.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/json_reader.hpp"

namespace {

int depth_of(const nlohmann::ordered_json& j) {
    if (!j.is_structured()) return 0;
    int deepest = 0;
    for (const auto& v : j) {
        const int d = depth_of(v);
        if (d > deepest) deepest = d;
    }
    return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto r = util::json::parse_message(text);
    if (!r) return 0;
    nlohmann::ordered_json message = std::move(r).value();
    if (depth_of(message) > util::json::kMaxDepth + 1) std::abort();
    if (message.is_object() && message.contains("args")) {
        nlohmann::ordered_json args = std::move(message["args"]);
        const nlohmann::ordered_json copy = args;
        (void)util::json::parse(copy.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
    return 0;
}
