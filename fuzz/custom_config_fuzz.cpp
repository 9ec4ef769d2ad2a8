// The check that save_custom_config runs on the page's text: any bytes in,
// never a crash, and for a text that opens an object exactly the verdict and
// the refusal text of the reader that builds the value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/json_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto checked = util::json::check_object(text, "a JSON object");
    const auto start = text.find_first_not_of(" \t\n\r");
    if (start == std::string_view::npos || text[start] != '{') {
        if (checked.ok()) std::abort();
        return 0;
    }
    const auto parsed = util::json::parse(text);
    if (checked.ok() != parsed.ok()) std::abort();
    if (!parsed.ok() && checked.error() != parsed.error()) std::abort();
    return 0;
}
