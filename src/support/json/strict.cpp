#include "support/json/strict.hpp"

#include <charconv>
#include <cstdio>
#include <set>

namespace brevane_lib::support::json {

namespace {

constexpr int kMaxDepth = 128;

struct ParseAbort {
    std::string message;
};

// Debug-style quoting of a text, as the error texts show found strings.
std::string debug_quoted(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

std::string float_text(double d) {
    if (d != d) return "NaN";
    if (d == std::numeric_limits<double>::infinity()) return "inf";
    if (d == -std::numeric_limits<double>::infinity()) return "-inf";
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, end);
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

std::string strip_exception_prefix(std::string what) {
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    if (!what.empty() && what[0] == '[') {
        auto close = what.find("] ");
        if (close != std::string::npos) what.erase(0, close + 2);
    }
    return what;
}

}  // namespace

Read<Json> parse_strict(std::string_view text) {
    std::vector<std::set<std::string>> seen;
    auto cb = [&seen](int depth, Json::parse_event_t event, Json& parsed) -> bool {
        switch (event) {
            case Json::parse_event_t::object_start:
                if (depth >= kMaxDepth) throw ParseAbort{"recursion limit exceeded"};
                seen.emplace_back();
                break;
            case Json::parse_event_t::array_start:
                if (depth >= kMaxDepth) throw ParseAbort{"recursion limit exceeded"};
                break;
            case Json::parse_event_t::object_end:
                if (!seen.empty()) seen.pop_back();
                break;
            case Json::parse_event_t::key: {
                const auto& key = parsed.get_ref<const std::string&>();
                if (!seen.empty() && !seen.back().insert(key).second) throw ParseAbort{duplicate_field(key)};
                break;
            }
            default: break;
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), cb, true, false);
    } catch (const ParseAbort& a) {
        return std::unexpected(a.message);
    } catch (const Json::exception& e) {
        return std::unexpected(strip_exception_prefix(e.what()));
    }
}

std::string write_canonical(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string write_ordered(const Ordered& value) {
    return value.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

std::string describe_found(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
        case Json::value_t::object: return "map";
        case Json::value_t::array: return "sequence";
        case Json::value_t::binary: return "byte array";
        case Json::value_t::discarded: return "unit value";
    }
    return "unit value";
}

std::string invalid_type(const Json& found, std::string_view expected) {
    return "invalid type: " + describe_found(found) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string unknown_variant(std::string_view found, const std::vector<std::string_view>& variants) {
    std::string out = "unknown variant `" + std::string(found) + "`, expected ";
    if (variants.empty()) return out + "no variants";
    if (variants.size() == 1) return out + "`" + std::string(variants[0]) + "`";
    if (variants.size() == 2) return out + "`" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
    out += "one of ";
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (i) out += ", ";
        out += "`" + std::string(variants[i]) + "`";
    }
    return out;
}

Read<std::int64_t> as_i64_checked(const Json& v, std::int64_t lo, std::int64_t hi, std::string_view word) {
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        auto n = v.get<std::int64_t>();
        if (n < lo || n > hi)
            return std::unexpected("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(word));
        return n;
    }
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(hi))
            return std::unexpected("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(word));
        return static_cast<std::int64_t>(n);
    }
    return std::unexpected(invalid_type(v, word));
}

Read<std::uint64_t> as_u64_checked(const Json& v, std::uint64_t hi, std::string_view word) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > hi)
            return std::unexpected("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(word));
        return n;
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n < 0 || static_cast<std::uint64_t>(n) > hi)
            return std::unexpected("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(word));
        return static_cast<std::uint64_t>(n);
    }
    return std::unexpected(invalid_type(v, word));
}

Read<std::string> as_text(const Json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
}

Read<bool> as_flag(const Json& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

Read<double> as_f64(const Json& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
    return v.get<double>();
}

Read<std::vector<std::string>> as_text_list(const Json& v) { return as_list<std::string>(as_text)(v); }

Read<std::vector<std::int64_t>> as_i64_list(const Json& v) { return as_list<std::int64_t>(as_int<std::int64_t>)(v); }

Read<std::map<std::string, std::string>> as_text_map(const Json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
    std::map<std::string, std::string> out;
    for (const auto& [k, val] : v.items()) {
        auto s = as_text(val);
        if (!s) return std::unexpected(s.error());
        out.emplace(k, std::move(*s));
    }
    return out;
}

Read<std::string> as_variant(const Json& v, const std::vector<std::string_view>& variants) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "string or map"));
    const auto& s = v.get_ref<const std::string&>();
    for (auto name : variants)
        if (name == s) return s;
    return std::unexpected(unknown_variant(s, variants));
}

Read<RecordReader> RecordReader::open(const Json& value, std::string_view name, std::vector<std::string_view> fields) {
    if (!value.is_object() && !value.is_array())
        return std::unexpected(invalid_type(value, "struct " + std::string(name)));
    if (value.is_array() && value.size() > fields.size())
        return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    return RecordReader(&value, std::string(name), std::move(fields));
}

const Json* RecordReader::field(std::string_view key) const {
    if (value_->is_object()) {
        auto it = value_->find(key);
        return it == value_->end() ? nullptr : &*it;
    }
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i] == key) return i < value_->size() ? &(*value_)[i] : nullptr;
    return nullptr;
}

bool RecordReader::has(std::string_view key) const { return field(key) != nullptr; }

std::string RecordReader::absent_error(std::string_view key) const {
    if (value_->is_array())
        return "invalid length " + std::to_string(value_->size()) + ", expected struct " + name_ + " with " +
               std::to_string(fields_.size()) + " elements";
    return missing_field(key);
}

Read<Json> RecordReader::req_json(std::string_view key) const {
    const Json* v = field(key);
    if (!v) return std::unexpected(absent_error(key));
    return *v;
}

std::optional<Json> RecordReader::opt_json(std::string_view key) const {
    const Json* v = field(key);
    if (!v || v->is_null()) return std::nullopt;
    return *v;
}

Read<std::string> RecordReader::req_variant(std::string_view key, const std::vector<std::string_view>& variants) const {
    const Json* v = field(key);
    if (!v) return std::unexpected(absent_error(key));
    return as_variant(*v, variants);
}

}  // namespace brevane_lib::support::json
