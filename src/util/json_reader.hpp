// Strict JSON reader.
//
// Records are read from JSON text or from an already parsed value with the
// same rules and the same refusal texts everywhere: an object (unknown keys
// skipped, a key given twice refused) or an array of the fields in order.
// Messages read like "invalid type: integer `400`, expected a string" and,
// for JSON text, end in " at line {} column {}" with the place where reading
// stopped. The stock nlohmann parser accepts duplicate keys and a byte order
// mark and words its errors differently, so the text side is our own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace util::json {

using Value = nlohmann::json;

// A read failure. line 0 means "no position" (errors of generic values).
struct DeError : std::exception {
    std::string msg;
    size_t line = 0;
    size_t column = 0;
    explicit DeError(std::string m, size_t l = 0, size_t c = 0) : msg(std::move(m)), line(l), column(c) {}
    std::string text() const;
    const char* what() const noexcept override { return msg.c_str(); }
};

// What a value looked like, for "invalid type" texts: "null", "boolean `true`",
// "integer `5`", "floating point `2.8`", "string \"x\"", "sequence", "map".
std::string describe(const Value& v);
std::string describe_string(std::string_view s);
std::string describe_float(double d);

[[noreturn]] void invalid_type(const std::string& unexpected, std::string_view expected);
[[noreturn]] void invalid_value(const std::string& unexpected, std::string_view expected);
[[noreturn]] void invalid_length(size_t len, std::string_view expected);
[[noreturn]] void missing_field(std::string_view key);
[[noreturn]] void duplicate_field(std::string_view key);
[[noreturn]] void unknown_variant(std::string_view got, const std::vector<std::string_view>& variants);
[[noreturn]] void custom(std::string msg);

class De;

// Element-by-element access to an array.
class SeqAccess {
public:
    virtual ~SeqAccess() = default;
    // Positions on the next element and returns true, or returns false at the end.
    virtual bool next() = 0;
    // The reader for the element `next` positioned on.
    virtual De& element() = 0;
};

// Key-by-key access to an object.
class MapAccess {
public:
    virtual ~MapAccess() = default;
    virtual std::optional<std::string> next_key() = 0;
    // The reader for the value of the key just returned.
    virtual De& value() = 0;
    virtual void skip_value() = 0;
};

// One source of JSON: text (with positions) or a parsed value.
class De {
public:
    virtual ~De() = default;
    virtual std::string str(std::string_view expected = "a string") = 0;
    virtual bool boolean(std::string_view expected = "a boolean") = 0;
    // Unsigned integer no larger than `max`; fractions and negatives refused.
    virtual uint64_t unsigned_int(uint64_t max, std::string_view expected) = 0;
    virtual int64_t signed_int(std::string_view expected = "i64") = 0;
    virtual double number(std::string_view expected = "f64") = 0;
    // True (and the null consumed) when the value is null.
    virtual bool null() = 0;
    virtual void seq(std::string_view expected, const std::function<void(SeqAccess&)>& visit) = 0;
    virtual void map(std::string_view expected, const std::function<void(MapAccess&)>& visit) = 0;
    // A record: the object form through visit_map, the array form through visit_seq.
    virtual void record(std::string_view expected, const std::function<void(MapAccess&)>& visit_map,
                        const std::function<void(SeqAccess&)>& visit_seq) = 0;
    // A unit enum given as a string; returns the variant's index.
    virtual size_t variant(const std::vector<std::string_view>& variants) = 0;
    virtual Value any() = 0;
    // Runs a check on a value just read (a custom text like a date parser's),
    // giving its failure the position where reading stopped.
    virtual void check(const std::function<void()>& fn) = 0;
};

// ---- typed reading ---------------------------------------------------------

inline void read(De& de, std::string& out) { out = de.str(); }
inline void read(De& de, bool& out) { out = de.boolean(); }
inline void read(De& de, uint32_t& out) { out = static_cast<uint32_t>(de.unsigned_int(UINT32_MAX, "u32")); }
inline void read(De& de, uint64_t& out) { out = de.unsigned_int(UINT64_MAX, "u64"); }
inline void read(De& de, int64_t& out) { out = de.signed_int(); }
inline void read(De& de, double& out) { out = de.number(); }
inline void read(De& de, Value& out) { out = de.any(); }

template <class T>
void read(De& de, std::optional<T>& out) {
    if (de.null()) {
        out.reset();
        return;
    }
    T v{};
    read(de, v);
    out = std::move(v);
}

template <class T>
void read(De& de, std::vector<T>& out) {
    out.clear();
    de.seq("a sequence", [&](SeqAccess& s) {
        while (s.next()) {
            T v{};
            read(s.element(), v);
            out.push_back(std::move(v));
        }
    });
}

template <class T>
void read(De& de, std::map<std::string, T>& out) {
    out.clear();
    de.map("a map", [&](MapAccess& m) {
        while (auto k = m.next_key()) {
            T v{};
            read(m.value(), v);
            out[*k] = std::move(v);
        }
    });
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// One field of a record: its key and how to read it into the record.
template <class R>
struct Field {
    const char* key;
    std::function<void(De&, R&)> read;
    // Called when the key is missing (object form) or the array ends early;
    // returns false when the field is required.
    std::function<bool(R&)> fill_missing;
    bool default_in_array = false;  // a short array may end before this field
};

// A field read with `read(De&, M&)`. Optional fields may be missing from an
// object; `with_default` fields may also be missing from an array and then
// take the member's value-initialised default.
template <class R, class M>
Field<R> field(const char* key, M R::*member, bool with_default = false) {
    Field<R> f;
    f.key = key;
    f.read = [member](De& de, R& r) { read(de, r.*member); };
    constexpr bool optional_field = is_optional<M>::value;
    f.fill_missing = [member, with_default](R& r) {
        if (with_default || optional_field) {
            r.*member = M{};
            return true;
        }
        return false;
    };
    f.default_in_array = with_default;
    return f;
}

// A record's description: its expectation text ("struct FilmPreset") and fields.
template <class R>
struct RecordDesc {
    std::string name;  // e.g. "FilmPreset"
    std::vector<Field<R>> fields;
};

template <class R>
void read_record(De& de, R& out, const RecordDesc<R>& desc) {
    const std::string expected = "struct " + desc.name;
    de.record(
        expected,
        [&](MapAccess& m) {
            std::vector<bool> seen(desc.fields.size(), false);
            while (auto k = m.next_key()) {
                size_t i = 0;
                while (i < desc.fields.size() && *k != desc.fields[i].key) ++i;
                if (i == desc.fields.size()) {
                    m.skip_value();
                    continue;
                }
                if (seen[i]) duplicate_field(desc.fields[i].key);
                desc.fields[i].read(m.value(), out);
                seen[i] = true;
            }
            for (size_t i = 0; i < desc.fields.size(); ++i) {
                if (!seen[i] && !desc.fields[i].fill_missing(out)) missing_field(desc.fields[i].key);
            }
        },
        [&](SeqAccess& s) {
            const std::string with_n =
                "struct " + desc.name + " with " + std::to_string(desc.fields.size()) + " elements";
            for (size_t i = 0; i < desc.fields.size(); ++i) {
                if (s.next()) {
                    desc.fields[i].read(s.element(), out);
                } else if (desc.fields[i].default_in_array) {
                    desc.fields[i].fill_missing(out);
                } else {
                    invalid_length(i, with_n);
                }
            }
        });
}

// Records opt in by defining `const RecordDesc<R>& record_desc(const R*)`,
// found by argument-dependent lookup.
template <class R>
auto read(De& de, R& out) -> decltype(record_desc(static_cast<const R*>(nullptr)), void()) {
    read_record(de, out, record_desc(static_cast<const R*>(nullptr)));
}

// ---- entry points ----------------------------------------------------------

std::unique_ptr<De> text_reader(std::string_view text);
std::unique_ptr<De> value_reader(const Value& v);

// Runs `fn` on a reader of the whole text, then requires the text to end
// (only white space may follow). Errors carry their position.
Result<void> read_text(std::string_view text, const std::function<void(De&)>& fn);

template <class T>
Result<T> from_text(std::string_view text) {
    T out{};
    auto r = read_text(text, [&](De& de) { read(de, out); });
    if (!r) return std::move(r).take_error();
    return out;
}

template <class T>
Result<T> from_value(const Value& v) {
    T out{};
    try {
        auto de = value_reader(v);
        read(*de, out);
    } catch (const DeError& e) {
        return err(e.text());
    }
    return out;
}

// Parses JSON text into a generic value with the same strictness (no BOM,
// exact texts); a key given twice keeps its last value, as in any map.
Result<Value> parse(std::string_view text);

// Checks that the text is one JSON object as parse() reads it (the same
// refusals and texts; `expected` names it in the "invalid type" text),
// without building it: a large text costs no more memory than its nesting.
Result<void> check_object(std::string_view text, std::string_view expected);

// The deepest nesting either reader accepts.
inline constexpr int kMaxDepth = 128;

// A message of a command transport ({"cmd": ..., "args": ...}): parsed with
// nlohmann's lenient reader (the page's own texts), but nested no deeper
// than the arguments may be (kMaxDepth, plus the message's own level), so
// that no later step that walks the value recursively can run out of stack.
// Gives "recursion limit exceeded" for a deeper one and "not valid JSON"
// for text that does not parse.
Result<nlohmann::ordered_json> parse_message(std::string_view text);

}  // namespace util::json
