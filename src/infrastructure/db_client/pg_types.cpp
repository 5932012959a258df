#include "infrastructure/db_client/pg_types.hpp"

#include "support/text/utf8.hpp"

#include <arpa/inet.h>

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace brevane_lib::infrastructure::db_client {

namespace {

constexpr std::size_t kTextLimit = 262144;
constexpr std::size_t kByteaLimit = 65536;
const char* const kHex = "0123456789abcdef";

using Result = std::expected<Cell, std::string>;

std::uint16_t be16(const char* p) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(p[0]) << 8) | static_cast<unsigned char>(p[1]));
}
std::uint32_t be32(const char* p) {
    return (std::uint32_t{static_cast<unsigned char>(p[0])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(p[1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(p[2])} << 8) | std::uint32_t{static_cast<unsigned char>(p[3])};
}
std::uint64_t be64(const char* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

std::string hex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

// Appends v in decimal, led by zeros to at least `width` characters.
void put_padded(std::string& out, long long v, int width) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    if (end - buf < width) out.append(static_cast<std::size_t>(width - (end - buf)), '0');
    out.append(buf, end);
}

std::string pad(long long v, int width) {
    std::string s;
    put_padded(s, v, width);
    return s;
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void civil_from_days(long long z, long long& y, unsigned& m, unsigned& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

void put_date(std::string& out, long long days_since_2000) {
    long long y;
    unsigned m, d;
    civil_from_days(days_since_2000 + 10957, y, m, d);
    if (y < 0) {
        out += '-';
        put_padded(out, -y, 3);
    } else {
        put_padded(out, y, 4);
    }
    out += '-';
    put_padded(out, m, 2);
    out += '-';
    put_padded(out, d, 2);
}

void put_time(std::string& out, long long micros) {
    long long secs = micros / 1000000;
    long long frac = micros % 1000000;
    if (frac < 0) {
        frac += 1000000;
        --secs;
    }
    put_padded(out, secs / 3600, 2);
    out += ':';
    put_padded(out, secs / 60 % 60, 2);
    out += ':';
    put_padded(out, secs % 60, 2);
    if (frac != 0) {
        out += '.';
        put_padded(out, frac, 6);
    }
}

void put_timestamp(std::string& out, std::int64_t micros) {
    constexpr std::int64_t kDay = 86400LL * 1000000LL;
    std::int64_t days = micros / kDay;
    std::int64_t rest = micros % kDay;
    if (rest < 0) {
        rest += kDay;
        --days;
    }
    put_date(out, days);
    out += 'T';
    put_time(out, rest);
}

std::string plural(long long n, const char* unit) {
    std::string s = std::to_string(n) + " " + unit;
    if (n != 1 && n != -1) s += "s";
    return s;
}

std::string interval_text(std::int64_t micros, std::int32_t days, std::int32_t months) {
    std::string out;
    auto add = [&](const std::string& part) {
        if (!out.empty()) out += " ";
        out += part;
    };
    if (months >= 12 || months <= -12) add(plural(months / 12, "year"));
    if (months % 12 != 0) add(plural(months % 12, "mon"));
    if (days != 0) add(plural(days, "day"));
    if (micros != 0 || out.empty()) {
        std::string t = micros < 0 ? "-" : "";
        std::uint64_t a = micros < 0 ? 0 - static_cast<std::uint64_t>(micros) : static_cast<std::uint64_t>(micros);
        std::uint64_t secs = a / 1000000, frac = a % 1000000;
        t += pad(static_cast<long long>(secs / 3600), 2) + ":" + pad(static_cast<long long>(secs / 60 % 60), 2) + ":" +
             pad(static_cast<long long>(secs % 60), 2);
        if (frac != 0) t += "." + pad(static_cast<long long>(frac), 6);
        add(t);
    }
    return out;
}

// The reason a payload does not decode; none when it does.
using Fault = std::optional<std::string>;

// Appends the text of a numeric value.
Fault put_numeric(std::string& out, std::string_view b) {
    if (b.size() < 8) return "numeric payload too short";
    const auto ndigits = static_cast<std::int16_t>(be16(b.data()));
    const auto weight = static_cast<std::int16_t>(be16(b.data() + 2));
    const std::uint16_t sign = be16(b.data() + 4);
    const std::uint16_t dscale = be16(b.data() + 6);
    if (sign == 0xC000 || sign == 0xD000 || sign == 0xF000) {
        out += sign == 0xC000 ? "NaN" : sign == 0xD000 ? "Infinity" : "-Infinity";
        return std::nullopt;
    }
    if (sign != 0x0000 && sign != 0x4000) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04x", sign);
        return std::string("unrecognized numeric sign word 0x") + buf;
    }
    if (ndigits < 0) return "numeric payload has a negative digit count";
    if (b.size() < 8 + 2 * static_cast<std::size_t>(ndigits)) return "numeric payload shorter than ndigits implies";
    auto digit = [&](int i) -> int {
        if (i < 0 || i >= ndigits) return 0;
        return be16(b.data() + 8 + 2 * i);
    };
    // A zero ("0" before the point, only zeros after it) has no sign.
    const std::size_t at = out.size();
    bool zero = weight < 0 || (weight == 0 && digit(0) == 0);
    if (weight >= 0) {
        for (int i = 0; i <= weight; ++i) put_padded(out, digit(i), i == 0 ? 1 : 4);
    } else {
        out += '0';
    }
    if (dscale > 0) {
        out += '.';
        const std::size_t point = out.size();
        const int groups = (dscale + 3) / 4;
        for (int g = 0; g < groups; ++g) put_padded(out, digit(weight + 1 + g), 4);
        out.resize(point + dscale);
        if (zero) zero = out.find_first_not_of('0', point) == std::string::npos;
    }
    if (sign == 0x4000 && !zero) out.insert(at, 1, '-');
    return std::nullopt;
}

Result numeric_text(std::string_view b) {
    std::string out;
    if (auto fault = put_numeric(out, b)) return std::unexpected(std::move(*fault));
    return Cell(std::move(out));
}

Fault put_uuid(std::string& out, std::string_view b) {
    if (b.size() != 16) return "invalid buffer size";
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        const auto c = static_cast<unsigned char>(b[i]);
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return std::nullopt;
}

// Appends the text of a date, time or timestamp value.
Fault put_temporal(std::string& out, std::uint32_t oid, std::string_view b) {
    switch (oid) {
        case oids::kDate: {
            if (b.size() != 4) return "invalid buffer size";
            const auto d = static_cast<std::int32_t>(be32(b.data()));
            if (d == std::numeric_limits<std::int32_t>::max())
                out += "infinity";
            else if (d == std::numeric_limits<std::int32_t>::min())
                out += "-infinity";
            else
                put_date(out, d);
            return std::nullopt;
        }
        case oids::kTime:
            if (b.size() != 8) return "invalid buffer size";
            put_time(out, static_cast<std::int64_t>(be64(b.data())));
            return std::nullopt;
        case oids::kTimetz: {
            if (b.size() < 12) return "timetz payload too short";
            const auto west = static_cast<std::int32_t>(be32(b.data() + 8));
            const std::int64_t a = west < 0 ? -static_cast<std::int64_t>(west) : west;
            put_time(out, static_cast<std::int64_t>(be64(b.data())));
            out += west > 0 ? '-' : '+';
            put_padded(out, a / 3600, 2);
            out += ':';
            put_padded(out, a / 60 % 60, 2);
            return std::nullopt;
        }
        default: {  // timestamp, timestamptz
            if (b.size() != 8) return "invalid buffer size";
            const auto us = static_cast<std::int64_t>(be64(b.data()));
            if (us == std::numeric_limits<std::int64_t>::max()) {
                out += "infinity";
            } else if (us == std::numeric_limits<std::int64_t>::min()) {
                out += "-infinity";
            } else {
                put_timestamp(out, us);
                if (oid == oids::kTimestamptz) out += "+00:00";
            }
            return std::nullopt;
        }
    }
}

Result inet_text(std::string_view b) {
    if (b.size() < 4) return std::unexpected(std::string("inet/cidr payload too short"));
    const auto family = static_cast<unsigned char>(b[0]);
    const auto bits = static_cast<unsigned char>(b[1]);
    const auto len = static_cast<unsigned char>(b[3]);
    if (b.size() < 4u + len)
        return std::unexpected(std::string("inet/cidr payload shorter than declared address length"));
    char buf[INET6_ADDRSTRLEN];
    unsigned width;
    if (family == 2 && len == 4) {
        inet_ntop(AF_INET, b.data() + 4, buf, sizeof buf);
        width = 32;
    } else if (family == 3 && len == 16) {
        inet_ntop(AF_INET6, b.data() + 4, buf, sizeof buf);
        width = 128;
    } else {
        return std::unexpected("unrecognized inet/cidr address family " + std::to_string(family) + " with " +
                               std::to_string(len) + " bytes");
    }
    std::string out = buf;
    if (bits != width) out += "/" + std::to_string(bits);
    return text_value(out);
}

Result utf8_text(std::string_view b) {
    if (!support::text::is_valid_utf8(b)) return std::unexpected(std::string("invalid utf-8 sequence"));
    return text_value(b);
}

// A value of a type without a readable form, as hex. A long one is cut like
// a bytea value, and its length in bytes says so (the whole value comes
// from the cell fetch, as text).
Result raw(std::string_view b, const std::string& type) {
    if (b.size() <= kByteaLimit) return Cell{{"$raw", hex(b)}, {"type", type}};
    return Cell{{"$raw", hex(b.substr(0, kByteaLimit))}, {"type", type}, {"len", b.size()}};
}

std::unexpected<std::string> bad_size() { return std::unexpected(std::string("invalid buffer size")); }

bool is_citext(const PgType& t) {
    if (t.name.size() != 6) return false;
    for (std::size_t i = 0; i < 6; ++i)
        if (std::tolower(static_cast<unsigned char>(t.name[i])) != "citext"[i]) return false;
    return true;
}

// Text of a cell inside a range bound or a composite field.
std::string inner_text(const Cell& c) { return c.is_string() ? c.get<std::string>() : c.dump(); }

Result format_simple(std::uint32_t oid, const std::string& name, std::string_view b);

// The names of the built-in types without a native form that show up in
// composite fields, so their raw form still names them.
std::string_view other_builtin_name(std::uint32_t oid) {
    switch (oid) {
        case oids::kChar: return "char";
        case 790: return "money";
        case 600: return "point";
        case 1560: return "bit";
        case 1562: return "varbit";
        case 2205: return "regclass";
        case 2206: return "regtype";
        case 24: return "regproc";
        case 27: return "tid";
        case 28: return "xid";
        case 3220: return "pg_lsn";
        case 3614: return "tsvector";
        default: return "";
    }
}

Result array_value(const PgType& elem, std::string_view b) {
    if (b.size() < 12) return std::unexpected(std::string("invalid array header"));
    const auto ndim = static_cast<std::int32_t>(be32(b.data()));
    if (ndim < 0 || ndim > 6) return std::unexpected(std::string("invalid array dimension count"));
    if (ndim == 0) return Cell::array();
    std::size_t pos = 12;
    std::vector<std::size_t> dims;
    std::size_t total = 1;
    for (int i = 0; i < ndim; ++i) {
        if (b.size() < pos + 8) return std::unexpected(std::string("invalid array header"));
        const auto len = static_cast<std::int32_t>(be32(b.data() + pos));
        if (len < 0) return std::unexpected(std::string("invalid array dimension length"));
        dims.push_back(static_cast<std::size_t>(len));
        total *= static_cast<std::size_t>(len);
        pos += 8;
    }
    std::vector<Cell> flat;
    flat.reserve(total);
    for (std::size_t i = 0; i < total; ++i) {
        if (b.size() < pos + 4) return std::unexpected(std::string("invalid array element"));
        const auto len = static_cast<std::int32_t>(be32(b.data() + pos));
        pos += 4;
        if (len < 0) {
            flat.emplace_back(nullptr);
            continue;
        }
        if (b.size() < pos + static_cast<std::size_t>(len))
            return std::unexpected(std::string("invalid array element"));
        auto c = format_pg_value(elem, b.substr(pos, static_cast<std::size_t>(len)));
        if (!c) return c;
        flat.push_back(std::move(*c));
        pos += static_cast<std::size_t>(len);
    }
    // Nest by dimension, the first outermost.
    std::size_t next = 0;
    auto build = [&](auto& self, std::size_t dim) -> Cell {
        Cell arr = Cell::array();
        for (std::size_t i = 0; i < dims[dim]; ++i)
            arr.push_back(dim + 1 == dims.size() ? std::move(flat[next++]) : self(self, dim + 1));
        return arr;
    };
    return build(build, 0);
}

Result range_value(const PgType& sub, std::string_view b) {
    if (b.empty()) return std::unexpected(std::string("invalid message size"));
    const auto flags = static_cast<unsigned char>(b[0]);
    if (flags & 0x01) {
        if (b.size() != 1) return std::unexpected(std::string("invalid message size"));
        return Cell("empty");
    }
    std::size_t pos = 1;
    auto bound = [&](bool infinite) -> std::expected<std::string, std::string> {
        if (infinite) return std::string();
        if (b.size() < pos + 4) return std::unexpected(std::string("invalid message size"));
        const auto len = static_cast<std::int32_t>(be32(b.data() + pos));
        pos += 4;
        if (len < 0 || b.size() < pos + static_cast<std::size_t>(len))
            return std::unexpected(std::string("invalid message size"));
        auto c = format_pg_value(sub, b.substr(pos, static_cast<std::size_t>(len)));
        pos += static_cast<std::size_t>(len);
        if (!c) return std::unexpected(c.error());
        return inner_text(*c);
    };
    auto lower = bound(flags & 0x08);
    if (!lower) return std::unexpected(lower.error());
    auto upper = bound(flags & 0x10);
    if (!upper) return std::unexpected(upper.error());
    if (pos != b.size()) return std::unexpected(std::string("invalid message size"));
    std::string out;
    out += (flags & 0x02) && !(flags & 0x08) ? "[" : "(";
    out += *lower + "," + *upper;
    out += (flags & 0x04) && !(flags & 0x10) ? "]" : ")";
    return text_value(out);
}

Result composite_value(std::string_view b) {
    if (b.size() < 4) return std::unexpected(std::string("composite payload too short"));
    const auto count = static_cast<std::int32_t>(be32(b.data()));
    if (count <= 0) return text_value("()");
    std::size_t pos = 4;
    std::string out = "(";
    for (std::int32_t i = 0; i < count; ++i) {
        if (b.size() < pos + 8) return std::unexpected(std::string("composite payload truncated in field header"));
        const std::uint32_t oid = be32(b.data() + pos);
        const auto len = static_cast<std::int32_t>(be32(b.data() + pos + 4));
        pos += 8;
        if (i > 0) out += ",";
        if (len < 0) continue;
        if (b.size() < pos + static_cast<std::size_t>(len))
            return std::unexpected(std::string("composite payload truncated in field value"));
        auto field = b.substr(pos, static_cast<std::size_t>(len));
        pos += static_cast<std::size_t>(len);
        std::string name(builtin_type_name(oid));
        if (name.empty()) name = other_builtin_name(oid);
        if (name.empty()) name = "unknown";
        auto c = format_simple(oid, name, field);
        if (!c) return c;
        out += inner_text(*c);
    }
    out += ")";
    return text_value(out);
}

// Appends text as a JSON string, escaped as the JSON writer escapes it;
// false when the text is not well-formed UTF-8.
bool put_json_string(std::string& out, std::string_view s) {
    out += '"';
    std::size_t plain = 0;  // the first byte not yet appended
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t n = support::text::utf8_sequence_length(s, i);
            if (n == 0) return false;
            i += n;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        out.append(s.data() + plain, i - plain);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            }
        }
        plain = ++i;
    }
    out.append(s.data() + plain, s.size() - plain);
    out += '"';
    return true;
}

Result format_simple(std::uint32_t oid, const std::string& name, std::string_view b) {
    switch (oid) {
        case oids::kBool:
            if (b.size() != 1) return bad_size();
            return Cell(b[0] != 0);
        case oids::kInt2:
            if (b.size() != 2) return bad_size();
            return Cell(static_cast<std::int16_t>(be16(b.data())));
        case oids::kInt4:
            if (b.size() != 4) return bad_size();
            return Cell(static_cast<std::int32_t>(be32(b.data())));
        case oids::kOid:
            if (b.size() != 4) return bad_size();
            return Cell(be32(b.data()));
        case oids::kInt8:
            if (b.size() != 8) return bad_size();
            return Cell(std::to_string(static_cast<std::int64_t>(be64(b.data()))));
        case oids::kFloat4:
        case oids::kFloat8: {
            double v;
            if (oid == oids::kFloat4) {
                if (b.size() != 4) return bad_size();
                v = std::bit_cast<float>(be32(b.data()));
            } else {
                if (b.size() != 8) return bad_size();
                v = std::bit_cast<double>(be64(b.data()));
            }
            if (std::isnan(v)) return Cell("NaN");
            if (std::isinf(v)) return Cell(v > 0 ? "Infinity" : "-Infinity");
            return Cell(v);
        }
        case oids::kNumeric: return numeric_text(b);
        case oids::kText:
        case oids::kVarchar:
        case oids::kBpchar:
        case oids::kName:
        case oids::kXml:
        case oids::kJson: return utf8_text(b);
        case oids::kJsonb:
            if (b.empty()) return std::unexpected(std::string("empty jsonb payload"));
            if (b[0] != 1)
                return std::unexpected("unsupported jsonb version byte " +
                                       std::to_string(static_cast<unsigned char>(b[0])));
            return utf8_text(b.substr(1));
        case oids::kBytea: {
            return Cell{{"$b", hex(b.substr(0, kByteaLimit))}, {"len", b.size()}};
        }
        case oids::kUuid: {
            std::string out;
            if (auto fault = put_uuid(out, b)) return std::unexpected(std::move(*fault));
            return Cell(std::move(out));
        }
        case oids::kDate:
        case oids::kTime:
        case oids::kTimetz:
        case oids::kTimestamp:
        case oids::kTimestamptz: {
            std::string out;
            if (auto fault = put_temporal(out, oid, b)) return std::unexpected(std::move(*fault));
            return text_value(out);
        }
        case oids::kInterval:
            if (b.size() < 16) return std::unexpected(std::string("interval payload too short"));
            return text_value(interval_text(static_cast<std::int64_t>(be64(b.data())),
                                            static_cast<std::int32_t>(be32(b.data() + 8)),
                                            static_cast<std::int32_t>(be32(b.data() + 12))));
        case oids::kInet:
        case oids::kCidr: return inet_text(b);
        case oids::kMacaddr:
        case oids::kMacaddr8: {
            const std::size_t want = oid == oids::kMacaddr ? 6 : 8;
            if (b.size() != want) {
                if (oid == oids::kMacaddr8) return std::unexpected(std::string("macaddr8 payload must be 8 bytes"));
                return bad_size();
            }
            std::string out;
            for (std::size_t i = 0; i < want; ++i) {
                if (i) out += ":";
                out += hex(b.substr(i, 1));
            }
            return text_value(out);
        }
        default: return raw(b, name);
    }
}

}  // namespace

std::string_view builtin_type_name(std::uint32_t oid) {
    switch (oid) {
        case oids::kBool: return "bool";
        case oids::kBytea: return "bytea";
        case oids::kName: return "name";
        case oids::kInt8: return "int8";
        case oids::kInt2: return "int2";
        case oids::kInt4: return "int4";
        case oids::kText: return "text";
        case oids::kOid: return "oid";
        case oids::kJson: return "json";
        case oids::kXml: return "xml";
        case oids::kCidr: return "cidr";
        case oids::kFloat4: return "float4";
        case oids::kFloat8: return "float8";
        case oids::kMacaddr8: return "macaddr8";
        case oids::kMacaddr: return "macaddr";
        case oids::kInet: return "inet";
        case oids::kBpchar: return "bpchar";
        case oids::kVarchar: return "varchar";
        case oids::kDate: return "date";
        case oids::kTime: return "time";
        case oids::kTimestamp: return "timestamp";
        case oids::kTimestamptz: return "timestamptz";
        case oids::kInterval: return "interval";
        case oids::kTimetz: return "timetz";
        case oids::kNumeric: return "numeric";
        case oids::kUuid: return "uuid";
        case oids::kJsonb: return "jsonb";
        default: return "";
    }
}

Cell text_value(std::string_view text) {
    if (text.size() <= kTextLimit) return Cell(std::string(text));
    std::size_t cut = kTextLimit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return Cell{{"$t", std::string(text.substr(0, cut))}, {"len", text.size()}};
}

std::expected<Cell, std::string> format_pg_value(const PgType& type, std::string_view bytes) {
    const PgType* t = &type;
    while (t->kind == PgType::Kind::Domain && t->inner) t = t->inner.get();
    switch (t->kind) {
        case PgType::Kind::Enum: return utf8_text(bytes);
        case PgType::Kind::Array:
            if (!t->inner) return raw(bytes, t->name);
            return array_value(*t->inner, bytes);
        case PgType::Kind::Range:
            if (!t->inner) return raw(bytes, t->name);
            return range_value(*t->inner, bytes);
        case PgType::Kind::Composite: return composite_value(bytes);
        default: break;
    }
    if (!builtin_type_name(t->oid).empty()) return format_simple(t->oid, t->name, bytes);
    if (is_citext(*t)) return utf8_text(bytes);
    return raw(bytes, t->name);
}

std::expected<void, std::string> append_pg_value_json(std::string& out, const PgType& type, std::string_view bytes) {
    const std::size_t at = out.size();
    auto fault = [&](std::string why) -> std::expected<void, std::string> {
        out.resize(at);
        return std::unexpected(std::move(why));
    };
    auto quoted = [&](Fault f) -> std::expected<void, std::string> {
        if (f) return fault(std::move(*f));
        out += '"';
        return {};
    };
    auto number = [&](auto v) {
        char buf[24];
        out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    };
    const PgType* t = &type;
    while (t->kind == PgType::Kind::Domain && t->inner) t = t->inner.get();
    // Texts past the limit and the types written less often go through their cell.
    const bool nested =
        t->kind == PgType::Kind::Array || t->kind == PgType::Kind::Range || t->kind == PgType::Kind::Composite;
    bool text = t->kind == PgType::Kind::Enum;
    std::string_view b = bytes;
    if (!nested && !builtin_type_name(t->oid).empty()) {
        switch (t->oid) {
            case oids::kBool:
                if (b.size() != 1) return fault("invalid buffer size");
                out += b[0] != 0 ? "true" : "false";
                return {};
            case oids::kInt2:
                if (b.size() != 2) return fault("invalid buffer size");
                number(static_cast<std::int16_t>(be16(b.data())));
                return {};
            case oids::kInt4:
                if (b.size() != 4) return fault("invalid buffer size");
                number(static_cast<std::int32_t>(be32(b.data())));
                return {};
            case oids::kOid:
                if (b.size() != 4) return fault("invalid buffer size");
                number(be32(b.data()));
                return {};
            case oids::kInt8:
                if (b.size() != 8) return fault("invalid buffer size");
                out += '"';
                number(static_cast<std::int64_t>(be64(b.data())));
                out += '"';
                return {};
            case oids::kNumeric: out += '"'; return quoted(put_numeric(out, b));
            case oids::kUuid: out += '"'; return quoted(put_uuid(out, b));
            case oids::kDate:
            case oids::kTime:
            case oids::kTimetz:
            case oids::kTimestamp:
            case oids::kTimestamptz: out += '"'; return quoted(put_temporal(out, t->oid, b));
            case oids::kText:
            case oids::kVarchar:
            case oids::kBpchar:
            case oids::kName:
            case oids::kXml:
            case oids::kJson: text = true; break;
            case oids::kJsonb:
                if (b.empty()) return fault("empty jsonb payload");
                if (b[0] != 1)
                    return fault("unsupported jsonb version byte " + std::to_string(static_cast<unsigned char>(b[0])));
                b.remove_prefix(1);
                text = true;
                break;
            default: break;
        }
    } else if (!nested && is_citext(*t)) {
        text = true;
    }
    if (text && b.size() <= kTextLimit) {
        if (!put_json_string(out, b)) return fault("invalid utf-8 sequence");
        return {};
    }
    auto cell = format_pg_value(type, bytes);
    if (!cell) return fault(std::move(cell.error()));
    out += cell->dump(-1, ' ', false, Cell::error_handler_t::replace);
    return {};
}

bool needs_text_cast(const PgType& type) {
    const PgType* t = &type;
    while ((t->kind == PgType::Kind::Array || t->kind == PgType::Kind::Range || t->kind == PgType::Kind::Domain) &&
           t->inner)
        t = t->inner.get();
    if (t->kind == PgType::Kind::Enum || t->kind == PgType::Kind::Composite) return false;
    if (is_citext(*t)) return false;
    if (t->kind == PgType::Kind::Simple && !builtin_type_name(t->oid).empty()) return false;
    return true;
}

}  // namespace brevane_lib::infrastructure::db_client
