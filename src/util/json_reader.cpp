/*
 * Reads JSON through one visitor interface, De, from two sources: ValueDe walks a value already
 * parsed, while TextDe reads the text directly and builds no tree unless any() is called. Callers
 * ask for the type they expect, and a mismatch throws DeError, worded by helpers both readers
 * share. TextDe adds line and column to errors that come without them. read_text turns these
 * exceptions into a Result and demands that nothing follows the value; parse and check_object run
 * on it, while parse_message uses nlohmann's own parser with a depth check.
 */
#include "util/json_reader.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace util::json {

std::string DeError::text() const {
    if (line == 0) return msg;
    return fmt::format("{} at line {} column {}", msg, line, column);
}

std::string describe_string(std::string_view s) {
    // Debug form of a text: quoted, with the usual escapes.
    std::string out = "\"";
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case 0: out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += "\"";
    return out;
}

std::string describe_float(double d) {
    if (std::isnan(d)) return "floating point `NaN`";
    if (std::isinf(d)) return d > 0 ? "floating point `inf`" : "floating point `-inf`";
    std::string s = fmt::format("{}", d);
    // fmt writes the shortest text that reads back as the same double, so 1.0 comes out as "1" and
    // gets ".0" to tell it from an integer; "1e+30" already shows that it is a float.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return "floating point `" + s + "`";
}

// Gives the kind of a value for the error texts, with the content of booleans, numbers and
// strings. Arrays and objects are named by kind alone, which keeps the message short.
std::string describe(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: return "null";
        case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Value::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
        case Value::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
        case Value::value_t::number_float: return describe_float(v.get<double>());
        case Value::value_t::string: return "string " + describe_string(v.get_ref<const std::string&>());
        case Value::value_t::array: return "sequence";
        case Value::value_t::object: return "map";
        default: return "byte array";
    }
}

// This helper and those after it do not return: callers such as to_unsigned end with one in place
// of a return statement. The DeError they throw has no position; TextDe fills it in through fix(),
// while ValueDe has none to give.
void invalid_type(const std::string& unexpected, std::string_view expected) {
    throw DeError(fmt::format("invalid type: {}, expected {}", unexpected, expected));
}
void invalid_value(const std::string& unexpected, std::string_view expected) {
    throw DeError(fmt::format("invalid value: {}, expected {}", unexpected, expected));
}
void invalid_length(size_t len, std::string_view expected) {
    throw DeError(fmt::format("invalid length {}, expected {}", len, expected));
}
void missing_field(std::string_view key) { throw DeError(fmt::format("missing field `{}`", key)); }
void duplicate_field(std::string_view key) { throw DeError(fmt::format("duplicate field `{}`", key)); }
void custom(std::string msg) { throw DeError(std::move(msg)); }

// With two variants the text ends in "expected `a` or `b`", with three in "expected one of `a`,
// `b`, `c`".
void unknown_variant(std::string_view got, const std::vector<std::string_view>& variants) {
    std::string expected;
    if (variants.empty()) {
        expected = "there are no variants";
    } else if (variants.size() == 1) {
        expected = fmt::format("`{}`", variants[0]);
    } else if (variants.size() == 2) {
        expected = fmt::format("`{}` or `{}`", variants[0], variants[1]);
    } else {
        expected = "one of ";
        for (size_t i = 0; i < variants.size(); ++i) {
            if (i) expected += ", ";
            expected += fmt::format("`{}`", variants[i]);
        }
    }
    if (variants.empty()) throw DeError(fmt::format("unknown variant `{}`, {}", got, expected));
    throw DeError(fmt::format("unknown variant `{}`, expected {}", got, expected));
}

namespace {

constexpr int kRecursionLimit = kMaxDepth;

// ---- numbers shared by both readers ----------------------------------------

uint64_t to_unsigned(const Value& v, uint64_t max, std::string_view expected) {
    // nlohmann's is_number_integer is true for unsigned values as well, so they are tested first;
    // read as int64_t, 2^63 would turn negative.
    if (v.is_number_unsigned()) {
        const auto u = v.get<uint64_t>();
        if (u > max) invalid_value(fmt::format("integer `{}`", u), expected);
        return u;
    }
    if (v.is_number_integer()) {
        const auto i = v.get<int64_t>();
        // The sign is tested before the cast: -1 as uint64_t is 18446744073709551615 and would
        // pass when `max` is that large.
        if (i < 0 || static_cast<uint64_t>(i) > max) invalid_value(fmt::format("integer `{}`", i), expected);
        return static_cast<uint64_t>(i);
    }
    invalid_type(describe(v), expected);
}

int64_t to_signed(const Value& v, std::string_view expected) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<uint64_t>();
        // 9223372036854775808, which is 2^63, is the first value refused.
        if (u > static_cast<uint64_t>(INT64_MAX)) invalid_value(fmt::format("integer `{}`", u), expected);
        return static_cast<int64_t>(u);
    }
    invalid_type(describe(v), expected);
}

double to_double(const Value& v, std::string_view expected) {
    if (v.is_number_float()) return v.get<double>();
    // Integers are accepted where a float is expected; beyond 2^53 the conversion may round them.
    if (v.is_number_unsigned()) return static_cast<double>(v.get<uint64_t>());
    if (v.is_number_integer()) return static_cast<double>(v.get<int64_t>());
    invalid_type(describe(v), expected);
}

// ---- reading a parsed value --------------------------------------------------

class ValueDe final : public De {
public:
    explicit ValueDe(const Value& v) : v_(v) {}

    std::string str(std::string_view expected) override {
        if (!v_.is_string()) invalid_type(describe(v_), expected);
        return v_.get<std::string>();
    }
    bool boolean(std::string_view expected) override {
        if (!v_.is_boolean()) invalid_type(describe(v_), expected);
        return v_.get<bool>();
    }
    uint64_t unsigned_int(uint64_t max, std::string_view expected) override { return to_unsigned(v_, max, expected); }
    int64_t signed_int(std::string_view expected) override { return to_signed(v_, expected); }
    double number(std::string_view expected) override { return to_double(v_, expected); }
    bool null() override { return v_.is_null(); }

    void seq(std::string_view expected, const std::function<void(SeqAccess&)>& visit) override {
        if (!v_.is_array()) invalid_type(describe(v_), expected);
        visit_array(visit);
    }
    void map(std::string_view expected, const std::function<void(MapAccess&)>& visit) override {
        if (!v_.is_object()) invalid_type(describe(v_), expected);
        Map m(v_);
        visit(m);
    }
    // A record may come as an object with named fields or as an array with the fields by position;
    // the kind of the value decides which visitor runs.
    void record(std::string_view expected, const std::function<void(MapAccess&)>& visit_map,
                const std::function<void(SeqAccess&)>& visit_seq) override {
        if (v_.is_object()) {
            Map m(v_);
            visit_map(m);
        } else if (v_.is_array()) {
            visit_array(visit_seq);
        } else {
            invalid_type(describe(v_), expected);
        }
    }
    size_t variant(const std::vector<std::string_view>& variants) override {
        if (!v_.is_string()) invalid_type(describe(v_), "string or map");
        const auto& s = v_.get_ref<const std::string&>();
        for (size_t i = 0; i < variants.size(); ++i)
            if (s == variants[i]) return i;
        unknown_variant(s, variants);
    }
    Value any() override { return v_; }
    void check(const std::function<void()>& fn) override { fn(); }

private:
    class Seq final : public SeqAccess {
    public:
        explicit Seq(const Value& a) : a_(a) {}
        bool next() override {
            if (pos_ >= a_.size()) return false;
            cur_ = std::make_unique<ValueDe>(a_[pos_++]);
            return true;
        }
        // Valid only after a next() that returned true, and only until the following next(), which
        // replaces the reader this refers to.
        De& element() override { return *cur_; }
        size_t remaining() const { return a_.size() - pos_; }

    private:
        const Value& a_;
        size_t pos_ = 0;
        std::unique_ptr<ValueDe> cur_;
    };

    class Map final : public MapAccess {
    public:
        explicit Map(const Value& o) : it_(o.begin()), end_(o.end()) {}
        std::optional<std::string> next_key() override {
            if (it_ == end_) return std::nullopt;
            // The reader must be made before the iterator moves on, so that value() belongs to the
            // key returned.
            cur_ = std::make_unique<ValueDe>(it_.value());
            std::string k = it_.key();
            ++it_;
            return k;
        }
        De& value() override { return *cur_; }
        // Nothing to consume: next_key has already moved past the entry.
        void skip_value() override {}

    private:
        Value::const_iterator it_, end_;
        std::unique_ptr<ValueDe> cur_;
    };

    void visit_array(const std::function<void(SeqAccess&)>& visit) {
        Seq s(v_);
        visit(s);
        // A visitor that stops early leaves elements over: reading two of [1,2,3] ends in "invalid
        // length 3, expected fewer elements in array".
        if (s.remaining() != 0) invalid_length(v_.size(), "fewer elements in array");
    }

    // Refers to the caller's value, which must outlive this reader and those made for its parts.
    const Value& v_;
};

// ---- reading JSON text ---------------------------------------------------------

class TextDe final : public De {
public:
    explicit TextDe(std::string_view t) : t_(t) {}

    // Position after the bytes consumed so far.
    void position(size_t index, size_t& line, size_t& col) const {
        line = 1;
        col = 0;
        for (size_t i = 0; i < index && i < t_.size(); ++i) {
            if (t_[i] == '\n') {
                ++line;
                col = 0;
            } else {
                ++col;
            }
        }
    }
    // For errors about bytes already consumed; peek_error is for a byte looked at but still
    // unread.
    [[noreturn]] void error(const std::string& msg) const {
        size_t l, c;
        position(i_, l, c);
        throw DeError(msg, l, c);
    }
    // Position including the byte being looked at.
    [[noreturn]] void peek_error(const std::string& msg) const {
        size_t l, c;
        position(std::min(t_.size(), i_ + 1), l, c);
        throw DeError(msg, l, c);
    }
    void fix(DeError& e) const {
        // A position already set is kept, since the place nearest to the error is the most exact
        // one as it passes outward.
        if (e.line == 0) position(i_, e.line, e.column);
    }

    // Runs fn; an error without a position gets the current one.
    template <class F>
    auto fixed(F&& fn) -> decltype(fn()) {
        try {
            return fn();
        } catch (DeError& e) {
            fix(e);
            throw;
        }
    }

    // The cast keeps bytes from 0x80 on from turning negative, as -1 stands for the end of the
    // text.
    int peek() const { return i_ < t_.size() ? static_cast<unsigned char>(t_[i_]) : -1; }
    void eat() { ++i_; }
    int next() { return i_ < t_.size() ? static_cast<unsigned char>(t_[i_++]) : -1; }

    int ws() {
        while (i_ < t_.size()) {
            const char c = t_[i_];
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
                ++i_;
            } else {
                break;
            }
        }
        return peek();
    }

    // Takes the rest of null, true or false after the caller has eaten the first letter. What
    // follows the word is left to the next step: "nullx" on its own fails in end() with "trailing
    // characters".
    void ident(const char* rest) {
        for (const char* p = rest; *p; ++p) {
            const int c = next();
            if (c < 0) error("EOF while parsing a value");
            if (c != *p) error("expected ident");
        }
    }

    // Reads the rest of a string after its opening quote.
    std::string parse_str() {
        std::string out;
        for (;;) {
            // Finds the run of plain bytes up to the next quote, backslash or control byte, so
            // that it is appended in one piece.
            const size_t start = i_;
            while (i_ < t_.size()) {
                const auto c = static_cast<unsigned char>(t_[i_]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++i_;
            }
            out.append(t_.substr(start, i_ - start));
            if (i_ >= t_.size()) error("EOF while parsing a string");
            const auto c = static_cast<unsigned char>(t_[i_++]);
            if (c == '"') {
                // UTF-8 is checked once over the whole decoded string when its closing quote is
                // found, so the error's position is the one after that quote.
                validate_utf8(out);
                return out;
            }
            if (c < 0x20) error("control character (\\u0000-\\u001F) found while parsing a string");
            // escape
            const int e = next();
            switch (e) {
                case -1: error("EOF while parsing a string");
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    uint32_t cp = hex4();
                    // A low surrogate may come only as the second half of a pair; alone it is no
                    // character and has no UTF-8 form.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) error("lone leading surrogate in hex escape");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (next() != '\\') error("unexpected end of hex escape");
                        if (next() != 'u') error("unexpected end of hex escape");
                        const uint32_t lo = hex4();
                        if (lo < 0xDC00 || lo > 0xDFFF) error("lone leading surrogate in hex escape");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    append_utf8(out, cp);
                    break;
                }
                default: error("invalid escape");
            }
        }
    }

    // Takes exactly four digits in either case, so the result is at most 0xFFFF: "00e9" gives 14 *
    // 16 + 9, which is 0xE9.
    uint32_t hex4() {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            const int c = next();
            if (c < 0) error("EOF while parsing a string");
            int d;
            if (c >= '0' && c <= '9') {
                d = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                d = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                d = c - 'A' + 10;
            } else {
                error("invalid escape");
            }
            v = v * 16 + static_cast<uint32_t>(d);
        }
        return v;
    }

    // Expects a code point up to 0x10FFFF that is no surrogate, which the 'u' case ensures. U+20AC
    // takes the three-byte branch and gives E2 82 AC.
    static void append_utf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    void validate_utf8(const std::string& s) const {
        if (!util::is_utf8(s)) error("invalid unicode code point");
    }

    // Parses a number at the current position (after an optional '-', which
    // the caller has consumed when `negative`).
    Value parse_number(bool positive) {
        // Steps back over the minus sign the caller has consumed, so that the text given to
        // strtoll or strtod includes it.
        const size_t start = i_ - (positive ? 0 : 1);
        int c = next();
        if (c < 0) error("EOF while parsing a value");
        if (c == '0') {
            const int p = peek();
            // JSON allows no leading zeros: 01 is refused here, while 0.1 and 0e1 go on to the
            // branches below.
            if (p >= '0' && p <= '9') peek_error("invalid number");
        } else if (c >= '1' && c <= '9') {
            while (peek() >= '0' && peek() <= '9') eat();
        } else {
            error("invalid number");
        }
        bool is_float = false;
        if (peek() == '.') {
            is_float = true;
            eat();
            if (!(peek() >= '0' && peek() <= '9')) {
                if (peek() < 0) error("EOF while parsing a value");
                peek_error("invalid number");
            }
            while (peek() >= '0' && peek() <= '9') eat();
        }
        if (peek() == 'e' || peek() == 'E') {
            is_float = true;
            eat();
            if (peek() == '+' || peek() == '-') eat();
            if (!(peek() >= '0' && peek() <= '9')) {
                if (peek() < 0) error("EOF while parsing a value");
                peek_error("invalid number");
            }
            while (peek() >= '0' && peek() <= '9') eat();
        }
        // The strto functions read up to a NUL, which a view does not promise, so the number is
        // copied into a string first.
        const std::string text(t_.substr(start, i_ - start));
        if (!is_float) {
            // Overflow is the only failure left after the checks above, and errno reports it; it
            // is cleared first because success leaves an old value standing. An integer too large
            // for 64 bits goes on to strtod, so 18446744073709551616 becomes a double of about
            // 1.8e19.
            errno = 0;
            if (positive) {
                char* end = nullptr;
                const unsigned long long u = std::strtoull(text.c_str(), &end, 10);
                if (errno == 0) return Value(static_cast<uint64_t>(u));
            } else {
                char* end = nullptr;
                const long long s = std::strtoll(text.c_str(), &end, 10);
                if (errno == 0) return Value(static_cast<int64_t>(s));
            }
        }
        const double d = std::strtod(text.c_str(), nullptr);
        // 1e999 overflows to infinity and is refused; a tiny number such as 1e-999 is no error.
        if (std::isinf(d)) error("number out of range");
        return Value(d);
    }

    // Consumes the value at the current (peeked) position and describes it,
    // for an "invalid type" text.
    std::string unexpected_here() {
        const int c = peek();
        switch (c) {
            case 'n': eat(); ident("ull"); return "null";
            case 't': eat(); ident("rue"); return "boolean `true`";
            case 'f': eat(); ident("alse"); return "boolean `false`";
            case '-': eat(); return describe(parse_number(false));
            case '"': eat(); return "string " + describe_string(parse_str());
            // The scalars above are read to their end, so the error's position comes after them.
            // For an array or object the kind is all the text needs, and the opening bracket stays
            // unread.
            case '[': return "sequence";
            case '{': return "map";
            default:
                if (c >= '0' && c <= '9') return describe(parse_number(true));
                peek_error("expected value");
        }
    }

    [[noreturn]] void peek_invalid_type(std::string_view expected) {
        DeError e("");
        // The value is read before the message is made: if it is malformed, its syntax error is
        // thrown from here instead of the type mismatch.
        const std::string u = unexpected_here();
        e.msg = fmt::format("invalid type: {}, expected {}", u, expected);
        fix(e);
        throw e;
    }

    int need() {
        const int c = ws();
        if (c < 0) peek_error("EOF while parsing a value");
        return c;
    }

    std::string str(std::string_view expected) override {
        const int c = need();
        if (c != '"') peek_invalid_type(expected);
        eat();
        return parse_str();
    }
    bool boolean(std::string_view expected) override {
        const int c = need();
        if (c == 't') {
            eat();
            ident("rue");
            return true;
        }
        if (c == 'f') {
            eat();
            ident("alse");
            return false;
        }
        peek_invalid_type(expected);
    }
    Value read_number(std::string_view expected) {
        const int c = need();
        if (c == '-') {
            eat();
            return parse_number(false);
        }
        if (c >= '0' && c <= '9') return parse_number(true);
        peek_invalid_type(expected);
    }
    uint64_t unsigned_int(uint64_t max, std::string_view expected) override {
        const Value v = read_number(expected);
        // The helper sees only the number, so fixed() adds the position after it to a range or
        // type error.
        return fixed([&] { return to_unsigned(v, max, expected); });
    }
    int64_t signed_int(std::string_view expected) override {
        const Value v = read_number(expected);
        return fixed([&] { return to_signed(v, expected); });
    }
    double number(std::string_view expected) override {
        const Value v = read_number(expected);
        return fixed([&] { return to_double(v, expected); });
    }
    // Consumes only white space when the value is something else or the text has ended, so the
    // caller can go on to read it with another method.
    bool null() override {
        if (ws() == 'n') {
            eat();
            ident("ull");
            return true;
        }
        return false;
    }

    // Hands out the same TextDe for every element, so the visitor must read each one fully before
    // it calls next() again. A false result leaves the closing bracket unread for end_seq.
    class Seq final : public SeqAccess {
    public:
        explicit Seq(TextDe& d) : d_(d) {}
        bool next() override {
            int c = d_.ws();
            if (c == ']') return false;
            // A comma is due before each element but the first. In "[,1]" the comma comes first
            // and is left unread; next() returns true, and reading the element then reports it.
            if (c == ',' && !first_) {
                d_.eat();
                c = d_.ws();
                if (c == ']') d_.peek_error("trailing comma");
            } else if (c >= 0) {
                if (!first_) d_.peek_error("expected `,` or `]`");
            } else {
                d_.peek_error("EOF while parsing a list");
            }
            first_ = false;
            return true;
        }
        De& element() override { return d_; }

    private:
        TextDe& d_;
        bool first_ = true;
    };

    // After each key exactly one of value() and skip_value() must be called, since both consume
    // the colon, and the value must be read before the next key.
    class Map final : public MapAccess {
    public:
        explicit Map(TextDe& d) : d_(d) {}
        std::optional<std::string> next_key() override {
            int c = d_.ws();
            if (c == '}') return std::nullopt;
            if (c == ',' && !first_) {
                d_.eat();
                c = d_.ws();
            } else if (c >= 0) {
                if (!first_) d_.peek_error("expected `,` or `}`");
            } else {
                d_.peek_error("EOF while parsing an object");
            }
            first_ = false;
            if (c == '"') {
                d_.eat();
                return d_.parse_str();
            }
            // A closing brace gets this far only after a comma, since the check at the top returns
            // for all others.
            if (c == '}') d_.peek_error("trailing comma");
            if (c < 0) d_.peek_error("EOF while parsing a value");
            d_.peek_error("key must be a string");
        }
        De& value() override {
            colon();
            return d_;
        }
        void skip_value() override {
            colon();
            d_.any();
        }

    private:
        void colon() {
            const int c = d_.ws();
            if (c == ':') {
                d_.eat();
                return;
            }
            if (c < 0) d_.peek_error("EOF while parsing an object");
            d_.peek_error("expected `:`");
        }
        TextDe& d_;
        bool first_ = true;
    };

    // The visitor may have stopped early: if it read one element of "[1,2]", the comma is eaten
    // here and the 2 reported as "trailing characters".
    void end_seq() {
        const int c = ws();
        if (c == ']') {
            eat();
            return;
        }
        if (c == ',') {
            eat();
            if (ws() == ']') peek_error("trailing comma");
            peek_error("trailing characters");
        }
        if (c < 0) peek_error("EOF while parsing a list");
        peek_error("trailing characters");
    }
    void end_map() {
        const int c = ws();
        if (c == '}') {
            eat();
            return;
        }
        if (c == ',') peek_error("trailing comma");
        if (c < 0) peek_error("EOF while parsing an object");
        peek_error("trailing characters");
    }

    // Counts the open arrays and objects for as long as it lives. depth_ starts one above
    // kRecursionLimit, so that many levels can be open and one more throws. Each level is a
    // recursion in C++, and the bound keeps deeply nested text from using up the call stack.
    struct Depth {
        explicit Depth(TextDe& d) : d_(d) {
            if (--d_.depth_ <= 0) d_.error("recursion limit exceeded");
        }
        ~Depth() { ++d_.depth_; }
        TextDe& d_;
    };

    // Visits a compound value; the visitor's error wins over the closing
    // bracket's, and an error without a position gets the one after the close.
    template <class Access>
    void compound(const std::function<void(Access&)>& visit, bool is_seq) {
        eat();
        std::optional<DeError> failure;
        {
            // This scope ends before the closing bracket is read, which restores the depth whether
            // the visitor succeeded or failed.
            Depth depth(*this);
            Access a(*this);
            try {
                visit(a);
            } catch (DeError& e) {
                failure = std::move(e);
            }
        }
        try {
            if (is_seq) {
                end_seq();
            } else {
                end_map();
            }
        } catch (DeError& e) {
            // After a failed visitor the rest of the value is still unread, so a bracket error
            // here is only a consequence and is dropped.
            if (!failure) failure = std::move(e);
        }
        if (failure) {
            fix(*failure);
            throw *failure;
        }
    }

    void seq(std::string_view expected, const std::function<void(SeqAccess&)>& visit) override {
        const int c = need();
        if (c != '[') peek_invalid_type(expected);
        compound<Seq>([&](Seq& s) { visit(s); }, true);
    }
    void map(std::string_view expected, const std::function<void(MapAccess&)>& visit) override {
        const int c = need();
        if (c != '{') peek_invalid_type(expected);
        compound<Map>([&](Map& m) { visit(m); }, false);
    }
    void record(std::string_view expected, const std::function<void(MapAccess&)>& visit_map,
                const std::function<void(SeqAccess&)>& visit_seq) override {
        const int c = need();
        if (c == '[') {
            compound<Seq>([&](Seq& s) { visit_seq(s); }, true);
        } else if (c == '{') {
            compound<Map>([&](Map& m) { visit_map(m); }, false);
        } else {
            peek_invalid_type(expected);
        }
    }
    size_t variant(const std::vector<std::string_view>& variants) override {
        const int c = ws();
        if (c < 0) peek_error("EOF while parsing a value");
        if (c != '"') peek_error("expected value");
        eat();
        const std::string s = parse_str();
        return fixed([&]() -> size_t {
            for (size_t i = 0; i < variants.size(); ++i)
                if (s == variants[i]) return i;
            unknown_variant(s, variants);
        });
    }

    Value any() override {
        const int c = need();
        switch (c) {
            case 'n': eat(); ident("ull"); return nullptr;
            case 't': eat(); ident("rue"); return true;
            case 'f': eat(); ident("alse"); return false;
            case '-': eat(); return parse_number(false);
            case '"': eat(); return parse_str();
            case '[': {
                Value arr = Value::array();
                compound<Seq>(
                    [&](Seq& s) {
                        while (s.next()) arr.push_back(any());
                    },
                    true);
                return arr;
            }
            case '{': {
                Value obj = Value::object();
                // A repeated key overwrites the earlier value: {"a":1,"a":2} gives 2 for "a".
                compound<Map>(
                    [&](Map& m) {
                        while (auto k = m.next_key()) obj[*k] = m.value().any();
                    },
                    false);
                return obj;
            }
            default:
                if (c >= '0' && c <= '9') return parse_number(true);
                peek_error("expected value");
        }
    }

    // Reads a value as any() does, with the same checks and texts, but
    // keeps nothing of it: the memory needed is that of its nesting.
    void skip() {
        const int c = need();
        switch (c) {
            case 'n': eat(); ident("ull"); return;
            case 't': eat(); ident("rue"); return;
            case 'f': eat(); ident("alse"); return;
            case '-': eat(); parse_number(false); return;
            case '"': eat(); parse_str(); return;
            case '[':
                compound<Seq>([&](Seq& s) { while (s.next()) skip(); }, true);
                return;
            case '{':
                compound<Map>(
                    [&](Map& m) {
                        while (m.next_key()) {
                            // Called for the colon it consumes; the reader it returns is this very
                            // object, so skip() goes on from there.
                            m.value();
                            skip();
                        }
                    },
                    false);
                return;
            default:
                if (c >= '0' && c <= '9') {
                    parse_number(true);
                    return;
                }
                peek_error("expected value");
        }
    }

    // The value must be an object (else the "invalid type" text naming
    // `expected`); its members are skipped.
    void skip_object(std::string_view expected) {
        map(expected, [&](MapAccess& m) {
            while (m.next_key()) {
                m.value();
                skip();
            }
        });
    }

    // Lets callers wrap checks of their own, so that an error thrown there gets the position
    // reached.
    void check(const std::function<void()>& fn) override { fixed(fn); }

    void end() {
        // White space may follow the value, but nothing else: "1 2" fails at the 2.
        if (ws() >= 0) peek_error("trailing characters");
    }

private:
    std::string_view t_;
    size_t i_ = 0;
    int depth_ = kRecursionLimit + 1;
};

}  // namespace

// Neither reader copies what it is given, so the text or value must outlive it. That nothing
// follows the value is checked by read_text, not by the reader itself.
std::unique_ptr<De> text_reader(std::string_view text) { return std::make_unique<TextDe>(text); }
std::unique_ptr<De> value_reader(const Value& v) { return std::make_unique<ValueDe>(v); }

Result<void> read_text(std::string_view text, const std::function<void(De&)>& fn) {
    TextDe de(text);
    try {
        // `fn` runs inside check(), so a DeError it throws without a position gets one. Only
        // DeError becomes a Result; other exceptions pass through to the caller.
        de.check([&] { fn(de); });
        de.end();
    } catch (const DeError& e) {
        return err(e.text());
    }
    return {};
}

Result<Value> parse(std::string_view text) {
    Value v;
    // `v` is filled before end() has looked at the rest of the text, so it is returned only once
    // the Result is known to be good.
    auto r = read_text(text, [&](De& de) { v = de.any(); });
    if (!r) return std::move(r).take_error();
    return v;
}

Result<void> check_object(std::string_view text, std::string_view expected) {
    // read_text hands its own text reader to the visitor.
    return read_text(text, [&](De& de) { static_cast<TextDe&>(de).skip_object(expected); });
}

namespace {
// Thrown by the depth callback in parse_message; a type of its own lets the catch there tell this
// case from other exceptions.
struct TooDeep {};
}  // namespace

Result<nlohmann::ordered_json> parse_message(std::string_view text) {
    using OJson = nlohmann::ordered_json;
    // nlohmann's parser keeps its own stack on the heap; the callback stops
    // it as soon as a value opens one level too deep.
    const auto bound = [](int depth, OJson::parse_event_t event, OJson&) {
        if ((event == OJson::parse_event_t::object_start || event == OJson::parse_event_t::array_start) &&
            depth > kMaxDepth)
            throw TooDeep{};
        // True keeps the value: the callback only watches the depth and filters nothing.
        return true;
    };
    try {
        // The `false` turns off nlohmann's parse exceptions: a syntax error yields a discarded
        // value, tested next, and so the text carries no position.
        OJson j = OJson::parse(text.begin(), text.end(), bound, false);
        if (j.is_discarded()) return err("not valid JSON");
        return j;
    } catch (const TooDeep&) {
        return err("recursion limit exceeded");
    }
}

}  // namespace util::json
