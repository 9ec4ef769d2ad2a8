/*
 * Feeds bytes into an OpenSSL digest context and writes the finished digest as hex text. The
 * constructor sets the context up, update() may follow in pieces of whatever size, and hex()
 * finalises, so it comes last and once. Both free functions drive one such object from start to
 * end.
 */
#include "util/sha256.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include <openssl/evp.h>

#include "util/os_error.hpp"

namespace util {

struct Sha256::Ctx {
    EVP_MD_CTX* md = nullptr;
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) {
    ctx_->md = EVP_MD_CTX_new();
    if (!ctx_->md || EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() {
    if (ctx_ && ctx_->md) EVP_MD_CTX_free(ctx_->md);
}

void Sha256::update(std::string_view data) {
    // Adding nothing does not change the digest, so an empty view, whose pointer may be null, is
    // not passed on.
    if (!data.empty()) EVP_DigestUpdate(ctx_->md, data.data(), data.size());
}

std::string Sha256::hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_->md, out, &n);
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (unsigned int i = 0; i < n; ++i) {
        // High half first: the byte 0xAF gives 'a', then 'f'.
        s += digits[out[i] >> 4];
        s += digits[out[i] & 15];
    }
    return s;
}

std::string sha256_hex(std::string_view data) {
    Sha256 h;
    h.update(data);
    return h.hex();
}

Result<std::string> sha256_of_file(const std::filesystem::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return err(os_error_text(errno));
    Sha256 h;
    std::vector<char> buf(65536);
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            // Saved first because close() may overwrite errno.
            const int e = errno;
            ::close(fd);
            return err(os_error_text(e));
        }
        if (n == 0) break;
        h.update(std::string_view(buf.data(), static_cast<size_t>(n)));
    }
    ::close(fd);
    return h.hex();
}

}  // namespace util
