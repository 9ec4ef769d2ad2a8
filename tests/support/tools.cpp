#include "support/tools.hpp"

#include <stdexcept>

#include <zlib.h>

#include "util/process.hpp"

namespace testing_support {

std::string tool_output(const std::vector<std::string>& argv, const std::optional<std::filesystem::path>& cwd) {
    auto r = util::process::run(argv, {.cwd = cwd});
    return r.ok() ? r->out : std::string();
}

void make_test_certificate(const std::filesystem::path& cert, const std::filesystem::path& key) {
    auto made = util::process::run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                    "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(), "-out",
                                    cert.string(), "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                                    "subjectAltName=IP:127.0.0.1"});
    if (!made || !made->success()) throw std::runtime_error("openssl req failed: " + (made ? made->err : made.error()));
}

uint32_t crc_of(const std::string& s) {
    return static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

}  // namespace testing_support
