#pragma once
// The one strict JSON reader shared by the command bridge and every store.
//
// Usage:
//   auto doc = parse_strict(text);                 // rejects duplicate keys
//   if (!doc) return std::unexpected(doc.error());
//   auto rec = RecordReader::open(*doc, "SaveEnvironmentArgs",
//                                 {"id", "workspaceId", "name", "isGlobal"});
//   if (!rec) return std::unexpected(rec.error());
//   auto name = rec->req_text("name");             // "missing field `name`"
//   auto global = rec->opt_flag("isGlobal");       // absent or null -> none
//   auto sort = rec->req_int<std::int64_t>("sortOrder");
//   auto vars = rec->req("variables", as_list<Var>(read_var));
//
// Error texts follow the usual wording of strict readers:
//   "invalid type: null, expected a string", "invalid value: integer `-1`,
//   expected u32", "unknown variant `x`, expected `a` or `b`",
//   "missing field `x`", "duplicate field `x`".
// A record is read from an object by key, or from an array whose elements
// are the fields in declared order. Unknown object keys are ignored.
//
// Writing: write_canonical() gives compact text with object keys sorted
// (nlohmann::json keeps keys sorted); declared field order is kept by
// building an Ordered value and calling write_ordered().

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace brevane_lib::support::json {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;
template <class T>
using Read = std::expected<T, std::string>;

// Parses one JSON document; duplicate object keys, trailing text and nesting
// deeper than 128 levels are errors.
Read<Json> parse_strict(std::string_view text);

// Compact text, object keys sorted; invalid UTF-8 in strings is replaced.
std::string write_canonical(const Json& value);
// Compact text in the value's own (declared) key order.
std::string write_ordered(const Ordered& value);

// What was found, as the error texts name it: `null`, `string "abc"`,
// `integer `5``, `floating point `2.5``, `boolean `true``, `map`, `sequence`.
std::string describe_found(const Json& value);
std::string invalid_type(const Json& found, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view found, const std::vector<std::string_view>& variants);

// The width words used in the texts: i64, u64, u32, u16, ...
template <class T>
constexpr std::string_view int_word() {
    if constexpr (std::is_same_v<T, std::int64_t>)
        return "i64";
    else if constexpr (std::is_same_v<T, std::uint64_t>)
        return "u64";
    else if constexpr (std::is_same_v<T, std::int32_t>)
        return "i32";
    else if constexpr (std::is_same_v<T, std::uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<T, std::int16_t>)
        return "i16";
    else if constexpr (std::is_same_v<T, std::uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<T, std::uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<T, std::int8_t>)
        return "i8";
    else
        static_assert(sizeof(T) == 0, "unsupported integer width");
}

// An integer of exactly the target range. A fraction is a type error; an
// integer outside the range is a value error.
Read<std::int64_t> as_i64_checked(const Json& v, std::int64_t lo, std::int64_t hi, std::string_view word);
Read<std::uint64_t> as_u64_checked(const Json& v, std::uint64_t hi, std::string_view word);

template <class T>
Read<T> as_int(const Json& v) {
    if constexpr (std::is_signed_v<T>) {
        auto r = as_i64_checked(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), int_word<T>());
        if (!r) return std::unexpected(r.error());
        return static_cast<T>(*r);
    } else {
        auto r = as_u64_checked(v, std::numeric_limits<T>::max(), int_word<T>());
        if (!r) return std::unexpected(r.error());
        return static_cast<T>(*r);
    }
}

Read<std::string> as_text(const Json& v);
Read<bool> as_flag(const Json& v);
Read<double> as_f64(const Json& v);
Read<std::vector<std::string>> as_text_list(const Json& v);
Read<std::vector<std::int64_t>> as_i64_list(const Json& v);
// An object whose values are all strings.
Read<std::map<std::string, std::string>> as_text_map(const Json& v);
// A string naming one of the variants.
Read<std::string> as_variant(const Json& v, const std::vector<std::string_view>& variants);

template <class T>
using Reader = std::function<Read<T>(const Json&)>;

// A reader of an array of T.
template <class T>
Reader<std::vector<T>> as_list(Reader<T> element) {
    return [element = std::move(element)](const Json& v) -> Read<std::vector<T>> {
        if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& e : v) {
            auto r = element(e);
            if (!r) return std::unexpected(r.error());
            out.push_back(std::move(*r));
        }
        return out;
    };
}

// Reads the fields of one record. The reader borrows the value: keep the
// value alive while the reader is used.
class RecordReader {
  public:
    // `fields` are the record's keys in declared order (used for the array
    // form). Anything but an object or array is "invalid type: ..., expected
    // struct <name>".
    static Read<RecordReader> open(const Json& value, std::string_view name, std::vector<std::string_view> fields);

    // The value under key; null when absent (never fails).
    const Json* field(std::string_view key) const;
    bool has(std::string_view key) const;

    template <class T>
    Read<T> req(std::string_view key, const Reader<T>& reader) const {
        const Json* v = field(key);
        if (!v) return std::unexpected(absent_error(key));
        return reader(*v);
    }
    // Absent or null gives none.
    template <class T>
    Read<std::optional<T>> opt(std::string_view key, const Reader<T>& reader) const {
        const Json* v = field(key);
        if (!v || v->is_null()) return std::optional<T>{};
        auto r = reader(*v);
        if (!r) return std::unexpected(r.error());
        return std::optional<T>(std::move(*r));
    }

    Read<std::string> req_text(std::string_view key) const { return req<std::string>(key, as_text); }
    Read<std::optional<std::string>> opt_text(std::string_view key) const { return opt<std::string>(key, as_text); }
    Read<bool> req_flag(std::string_view key) const { return req<bool>(key, as_flag); }
    Read<std::optional<bool>> opt_flag(std::string_view key) const { return opt<bool>(key, as_flag); }
    Read<double> req_f64(std::string_view key) const { return req<double>(key, as_f64); }
    Read<std::optional<double>> opt_f64(std::string_view key) const { return opt<double>(key, as_f64); }
    template <class T>
    Read<T> req_int(std::string_view key) const {
        return req<T>(key, as_int<T>);
    }
    template <class T>
    Read<std::optional<T>> opt_int(std::string_view key) const {
        return opt<T>(key, as_int<T>);
    }
    Read<std::int64_t> req_i64(std::string_view key) const { return req_int<std::int64_t>(key); }
    Read<std::optional<std::int64_t>> opt_i64(std::string_view key) const { return opt_int<std::int64_t>(key); }
    Read<std::uint64_t> req_u64(std::string_view key) const { return req_int<std::uint64_t>(key); }
    Read<std::optional<std::uint64_t>> opt_u64(std::string_view key) const { return opt_int<std::uint64_t>(key); }
    Read<std::uint32_t> req_u32(std::string_view key) const { return req_int<std::uint32_t>(key); }
    Read<std::optional<std::uint32_t>> opt_u32(std::string_view key) const { return opt_int<std::uint32_t>(key); }
    Read<std::uint16_t> req_u16(std::string_view key) const { return req_int<std::uint16_t>(key); }
    Read<std::vector<std::string>> req_text_list(std::string_view key) const {
        return req<std::vector<std::string>>(key, as_text_list);
    }
    Read<std::optional<std::vector<std::string>>> opt_text_list(std::string_view key) const {
        return opt<std::vector<std::string>>(key, as_text_list);
    }
    Read<std::map<std::string, std::string>> req_text_map(std::string_view key) const {
        return req<std::map<std::string, std::string>>(key, as_text_map);
    }
    Read<std::optional<std::map<std::string, std::string>>> opt_text_map(std::string_view key) const {
        return opt<std::map<std::string, std::string>>(key, as_text_map);
    }
    // Any JSON value, unchanged (a present null counts as a value).
    Read<Json> req_json(std::string_view key) const;
    // Absent or null gives none.
    std::optional<Json> opt_json(std::string_view key) const;
    Read<std::string> req_variant(std::string_view key, const std::vector<std::string_view>& variants) const;

  private:
    RecordReader(const Json* value, std::string name, std::vector<std::string_view> fields)
        : value_(value), name_(std::move(name)), fields_(std::move(fields)) {}
    std::string absent_error(std::string_view key) const;

    const Json* value_;
    std::string name_;
    std::vector<std::string_view> fields_;
};

}  // namespace brevane_lib::support::json
