#include "infrastructure/tunnel/protocol.hpp"

#include <array>
#include <charconv>
#include <limits>

#include "support/text/utf8.hpp"
#include "support/version/version.hpp"

namespace brevane_lib::infrastructure::tunnel {

namespace {

void put_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    while (!s.empty()) {
        // Plain bytes go in as one run; only the ones to escape one by one.
        std::size_t run = 0;
        while (run < s.size()) {
            auto b = static_cast<unsigned char>(s[run]);
            if (b == '"' || b == '\\' || b < 0x20) break;
            ++run;
        }
        out.append(s.data(), run);
        s.remove_prefix(run);
        if (s.empty()) break;
        auto ch = static_cast<unsigned char>(s.front());
        s.remove_prefix(1);
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (ch < 0x20) {
                    out += "\\u00";
                    out += kHex[ch >> 4];
                    out += kHex[ch & 15];
                } else {
                    out += static_cast<char>(ch);
                }
        }
    }
    out += '"';
}

void put_text_member(std::string& out, std::string_view name, const std::string& value) {
    if (value.empty()) return;
    out += ",\"";
    out += name;
    out += "\":";
    put_string(out, value);
}

// A reader over one text, just enough JSON for a flat record.
class Reader {
  public:
    explicit Reader(std::string_view t) : t_(t) {}

    void ws() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
    }
    bool at_end() const { return i_ >= t_.size(); }
    char peek() const { return at_end() ? '\0' : t_[i_]; }
    bool eat(char c) {
        ws();
        if (peek() != c) return false;
        ++i_;
        return true;
    }
    bool literal(std::string_view word) {
        if (t_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }

    std::expected<std::string, std::string> string() {
        ws();
        if (peek() != '"') return std::unexpected(std::string("expected a string"));
        ++i_;
        std::string out;
        while (true) {
            // The plain run up to the next quote, escape or control byte is
            // taken whole: most texts (names, paths, header values) are one.
            std::size_t run = i_;
            while (run < t_.size()) {
                auto b = static_cast<unsigned char>(t_[run]);
                if (b == '"' || b == '\\' || b < 0x20) break;
                ++run;
            }
            out.append(t_.data() + i_, run - i_);
            i_ = run;
            if (at_end()) return std::unexpected(std::string("unterminated string"));
            unsigned char c = static_cast<unsigned char>(t_[i_++]);
            if (c == '"') break;
            if (c < 0x20) return std::unexpected(std::string("control character in string"));
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (at_end()) return std::unexpected(std::string("unterminated escape"));
            char e = t_[i_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    auto cp = hex4();
                    if (!cp) return std::unexpected(cp.error());
                    std::uint32_t code = *cp;
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        if (!literal("\\u")) return std::unexpected(std::string("lone surrogate"));
                        auto lo = hex4();
                        if (!lo) return std::unexpected(lo.error());
                        if (*lo < 0xDC00 || *lo > 0xDFFF) return std::unexpected(std::string("lone surrogate"));
                        code = 0x10000 + ((code - 0xD800) << 10) + (*lo - 0xDC00);
                    } else if (code >= 0xDC00 && code <= 0xDFFF) {
                        return std::unexpected(std::string("lone surrogate"));
                    }
                    support::text::append_utf8(out, code);
                    break;
                }
                default: return std::unexpected(std::string("bad escape"));
            }
        }
        return out;
    }

    // The digits of a JSON number; fractions and exponents are refused by
    // the callers (they want integers) but must still be recognised.
    std::expected<std::string_view, std::string> number_text(bool& integral) {
        ws();
        std::size_t start = i_;
        if (peek() == '-') ++i_;
        if (peek() == '0') {
            ++i_;
        } else if (peek() >= '1' && peek() <= '9') {
            while (peek() >= '0' && peek() <= '9') ++i_;
        } else {
            return std::unexpected(std::string("expected a number"));
        }
        integral = true;
        if (peek() == '.') {
            integral = false;
            ++i_;
            if (!(peek() >= '0' && peek() <= '9')) return std::unexpected(std::string("bad number"));
            while (peek() >= '0' && peek() <= '9') ++i_;
        }
        if (peek() == 'e' || peek() == 'E') {
            integral = false;
            ++i_;
            if (peek() == '+' || peek() == '-') ++i_;
            if (!(peek() >= '0' && peek() <= '9')) return std::unexpected(std::string("bad number"));
            while (peek() >= '0' && peek() <= '9') ++i_;
        }
        return t_.substr(start, i_ - start);
    }

  private:
    // After a value inside containers: a ',' (and the next key in an object)
    // or the closers that end them.
    std::expected<void, std::string> after_item(std::size_t& depth) {
        while (depth > 0) {
            ws();
            char c = peek();
            if (c == ',') {
                ++i_;
                if (in_object()) {
                    if (auto k = string(); !k) return std::unexpected(k.error());
                    if (!eat(':')) return std::unexpected(std::string("expected ':'"));
                }
                return {};
            }
            if (c == '}' || c == ']') {
                if (!close(c)) return std::unexpected(std::string("mismatched bracket"));
                ++i_;
                --depth;
                continue;
            }
            return std::unexpected(std::string("expected ',' or a closing bracket"));
        }
        return {};
    }
    // The kinds of the open containers, kept as a bit stack.
    bool in_object() const { return !kinds_.empty() && kinds_.back() == '{'; }
    bool close(char c) {
        if (kinds_.empty() || (c == '}') != (kinds_.back() == '{')) return false;
        kinds_.pop_back();
        return true;
    }

  public:
    // Skips any one value, however deep, without recursion: the kinds of
    // the open containers are kept on a stack of their own.
    std::expected<void, std::string> skip() {
        kinds_.clear();
        std::size_t depth = 0;
        do {
            ws();
            char c = peek();
            if (c == '{' || c == '[') {
                ++i_;
                ++depth;
                kinds_.push_back(c);
                ws();
                char closer = c == '{' ? '}' : ']';
                if (peek() == closer) {
                    ++i_;
                    --depth;
                    kinds_.pop_back();
                    if (auto r = after_item(depth); !r) return r;
                    continue;
                }
                if (c == '{') {
                    if (auto k = string(); !k) return std::unexpected(k.error());
                    if (!eat(':')) return std::unexpected(std::string("expected ':'"));
                }
                continue;
            }
            if (c == '"') {
                if (auto s = string(); !s) return std::unexpected(s.error());
            } else if (c == 't') {
                if (!literal("true")) return std::unexpected(std::string("bad literal"));
            } else if (c == 'f') {
                if (!literal("false")) return std::unexpected(std::string("bad literal"));
            } else if (c == 'n') {
                if (!literal("null")) return std::unexpected(std::string("bad literal"));
            } else {
                bool integral = false;
                if (auto n = number_text(integral); !n) return std::unexpected(n.error());
            }
            if (auto r = after_item(depth); !r) return r;
        } while (depth > 0);
        return {};
    }

  private:
    std::expected<std::uint32_t, std::string> hex4() {
        if (i_ + 4 > t_.size()) return std::unexpected(std::string("short \\u escape"));
        std::uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            char h = t_[i_++];
            v <<= 4;
            if (h >= '0' && h <= '9')
                v |= static_cast<std::uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f')
                v |= static_cast<std::uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                v |= static_cast<std::uint32_t>(h - 'A' + 10);
            else
                return std::unexpected(std::string("bad \\u escape"));
        }
        return v;
    }
    std::string_view t_;
    std::size_t i_ = 0;
    std::vector<char> kinds_;
};

template <class Int>
std::expected<Int, std::string> read_int(Reader& r, std::string_view name) {
    r.ws();
    if (r.peek() == 'n') return std::unexpected("`" + std::string(name) + "` is null");
    bool integral = false;
    auto text = r.number_text(integral);
    if (!text) return std::unexpected("`" + std::string(name) + "`: " + text.error());
    if (!integral) return std::unexpected("`" + std::string(name) + "` is not an integer");
    Int v{};
    auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
    if (ec != std::errc() || p != text->data() + text->size())
        return std::unexpected("`" + std::string(name) + "` is out of range");
    return v;
}

}  // namespace

std::string encode_control(const Control& c) {
    std::string out;
    out.reserve(128);
    out += "{\"type\":";
    put_string(out, c.type);
    if (c.id != 0) {
        out += ",\"id\":";
        out += std::to_string(c.id);
    }
    put_text_member(out, "subdomain", c.subdomain);
    put_text_member(out, "key", c.key);
    put_text_member(out, "agent", c.agent);
    put_text_member(out, "url", c.url);
    put_text_member(out, "code", c.code);
    put_text_member(out, "message", c.message);
    put_text_member(out, "method", c.method);
    put_text_member(out, "path", c.path);
    if (c.no_body) out += ",\"no_body\":true";
    if (c.status != 0) {
        out += ",\"status\":";
        out += std::to_string(c.status);
    }
    if (!c.headers.empty()) {
        out += ",\"headers\":";
        put_header_object(out, c.headers, put_string);
    }
    out += '}';
    return out;
}

std::expected<Control, std::string> decode_control(std::string_view text) {
    static constexpr std::array<std::string_view, 13> kNames = {"type",    "id",     "subdomain", "key",    "agent",
                                                                "url",     "code",   "message",   "method", "path",
                                                                "no_body", "status", "headers"};
    Reader r(text);
    Control c;
    std::array<bool, 13> seen{};
    if (!r.eat('{')) return std::unexpected(std::string("expected an object"));
    r.ws();
    if (r.peek() == '}') {
        r.eat('}');
    } else {
        while (true) {
            auto name = r.string();
            if (!name) return std::unexpected(name.error());
            if (!r.eat(':')) return std::unexpected(std::string("expected ':'"));
            std::size_t idx = kNames.size();
            for (std::size_t k = 0; k < kNames.size(); ++k)
                if (kNames[k] == *name) idx = k;
            if (idx == kNames.size()) {
                if (auto s = r.skip(); !s) return std::unexpected(s.error());
            } else {
                if (seen[idx]) return std::unexpected("duplicate field `" + *name + "`");
                seen[idx] = true;
                r.ws();
                std::string* texts[] = {&c.type, nullptr, &c.subdomain, &c.key,    &c.agent,
                                        &c.url,  &c.code, &c.message,   &c.method, &c.path};
                if (idx < 10 && texts[idx]) {
                    auto v = r.string();
                    if (!v) return std::unexpected("`" + *name + "`: " + v.error());
                    *texts[idx] = std::move(*v);
                } else if (idx == 1) {
                    if (r.peek() == '-') return std::unexpected(std::string("`id` is out of range"));
                    auto v = read_int<std::uint64_t>(r, "id");
                    if (!v) return std::unexpected(v.error());
                    c.id = *v;
                } else if (idx == 11) {
                    auto v = read_int<std::int32_t>(r, "status");
                    if (!v) return std::unexpected(v.error());
                    c.status = *v;
                } else if (idx == 10) {
                    if (r.literal("true"))
                        c.no_body = true;
                    else if (r.literal("false"))
                        c.no_body = false;
                    else
                        return std::unexpected(std::string("`no_body` is not a boolean"));
                } else {
                    if (!r.eat('{')) return std::unexpected(std::string("`headers` is not an object"));
                    r.ws();
                    if (!r.eat('}')) {
                        while (true) {
                            auto hn = r.string();
                            if (!hn) return std::unexpected("`headers`: " + hn.error());
                            if (!r.eat(':') || !r.eat('['))
                                return std::unexpected(std::string("`headers` values must be arrays"));
                            std::vector<std::string> values;
                            r.ws();
                            if (!r.eat(']')) {
                                while (true) {
                                    auto v = r.string();
                                    if (!v) return std::unexpected("`headers`: " + v.error());
                                    values.push_back(std::move(*v));
                                    if (r.eat(',')) continue;
                                    if (r.eat(']')) break;
                                    return std::unexpected(std::string("`headers`: expected ',' or ']'"));
                                }
                            }
                            c.headers[*hn] = std::move(values);
                            if (r.eat(',')) continue;
                            if (r.eat('}')) break;
                            return std::unexpected(std::string("`headers`: expected ',' or '}'"));
                        }
                    }
                }
            }
            if (r.eat(',')) continue;
            if (r.eat('}')) break;
            return std::unexpected(std::string("expected ',' or '}'"));
        }
    }
    r.ws();
    if (!r.at_end()) return std::unexpected(std::string("trailing characters"));
    if (!seen[0]) return std::unexpected(std::string("missing field `type`"));
    return c;
}

std::string encode_data_frame(std::uint64_t id, std::string_view payload) {
    std::string out(kFrameIdBytes + payload.size(), '\0');
    for (int k = 7; k >= 0; --k) {
        out[static_cast<std::size_t>(k)] = static_cast<char>(id & 0xFF);
        id >>= 8;
    }
    if (!payload.empty()) out.replace(kFrameIdBytes, payload.size(), payload);
    return out;
}

std::expected<DataFrame, std::string> decode_data_frame(std::string_view message) {
    if (message.size() < kFrameIdBytes) return std::unexpected(std::string("data frame shorter than 8 bytes"));
    std::uint64_t id = 0;
    for (std::size_t k = 0; k < kFrameIdBytes; ++k) id = (id << 8) | static_cast<unsigned char>(message[k]);
    return DataFrame{id, message.substr(kFrameIdBytes)};
}

std::string agent_text() {
#if defined(_WIN32)
    constexpr const char* os = "windows";
#elif defined(__APPLE__)
    constexpr const char* os = "macos";
#else
    constexpr const char* os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
    constexpr const char* arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    constexpr const char* arch = "aarch64";
#else
    constexpr const char* arch = "unknown";
#endif
    return std::string("brevane-desktop/") + BREVANE_VERSION + " (" + os + "/" + arch + ")";
}

}  // namespace brevane_lib::infrastructure::tunnel
