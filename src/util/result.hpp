// A value or an error text. Every fallible function of the back end returns one.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace util {

// An Error converts implicitly to a Result of whatever T, so `return err(text)` fits a fallible
// function whatever it returns.
struct Error {
    std::string message;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
public:
    // The alternative is chosen by position, not by type: index 0 means a value and index 1 an
    // error, which is what ok() reads.
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
    Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}      // NOLINT(google-explicit-constructor)

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Requires ok(): on a failed Result std::get throws std::bad_variant_access, here and in the
    // value accessors below.
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &std::get<0>(v_); }
    const T* operator->() const { return &std::get<0>(v_); }
    T& operator*() & { return std::get<0>(v_); }
    const T& operator*() const& { return std::get<0>(v_); }

    // The reverse holds here: on a Result that carries a value this throws, so test ok() first.
    const std::string& error() const { return std::get<1>(v_).message; }
    Error take_error() && { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error e) : error_(std::move(e.message)), failed_(true) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }
    Error take_error() && { return Error{std::move(error_)}; }

private:
    std::string error_;
    // This flag decides, not the text: an Error with an empty message still counts as a failure,
    // and error() on a success gives an empty string instead of throwing.
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace util

// Propagate an error from an expression returning a Result.
#define KV_TRY(expr)                                       \
    do {                                                   \
        auto&& kv_try_r_ = (expr);                         \
        if (!kv_try_r_.ok()) return ::util::err(kv_try_r_.error()); \
    } while (0)
