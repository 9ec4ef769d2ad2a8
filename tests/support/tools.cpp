/*
 * Runs outside programs through util::process and turns their output into values tests can
 * compare. Arguments go as a vector, so paths need no quoting.
 */
#include "support/tools.hpp"

#include <sstream>
#include <stdexcept>

#include <zlib.h>

#include "util/process.hpp"

namespace testing_support {

// The exit status is not looked at: a tool that ran and failed still returns what it printed.
std::string tool_output(const std::vector<std::string>& argv, const std::optional<std::filesystem::path>& cwd) {
    auto r = util::process::run(argv, {.cwd = cwd});
    return r.ok() ? r->out : std::string();
}

void make_test_certificate(const std::filesystem::path& cert, const std::filesystem::path& key) {
    // -nodes leaves the key unencrypted, so nothing asks for a passphrase; the address is in
    // subjectAltName because TLS clients match IP addresses there.
    auto made = util::process::run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(), "-out",
                                    cert.string(), "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                                    "subjectAltName=IP:127.0.0.1"});
    if (!made || !made->success()) throw std::runtime_error("openssl req failed: " + (made ? made->err : made.error()));
}

// "[IFD0] Make : Nikon" gives "IFD0:Make" and "Make", both "Nikon". The first " : " splits the
// line, so a value may contain another.
std::map<std::string, std::string> parse_tags(const std::string& text) {
    std::map<std::string, std::string> tags;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 2 || line[0] != '[') continue;
        const auto close = line.find(']');
        const auto colon = line.find(" : ");
        if (close == std::string::npos || colon == std::string::npos) continue;
        const std::string group = line.substr(1, close - 1);
        std::string tag = line.substr(close + 1, colon - close - 1);
        tag.erase(0, tag.find_first_not_of(' '));
        tag.erase(tag.find_last_not_of(' ') + 1);
        const std::string value = line.substr(colon + 3);
        // A repeated group and tag takes the last value, while emplace leaves an existing bare tag
        // alone, so that one keeps the first.
        tags[group + ":" + tag] = value;
        tags.emplace(tag, value);
    }
    return tags;
}

uint32_t crc_of(const std::string& s) {
    return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

}  // namespace testing_support
