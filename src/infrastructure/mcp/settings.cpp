#include "infrastructure/mcp/settings.hpp"

#include <algorithm>

#include "infrastructure/app_auth/credential_store.hpp"
#include "infrastructure/oauth/authorize.hpp"

namespace brevane_lib::infrastructure::mcp {

std::expected<std::optional<std::string>, std::string> mcp_setting_get(Connection& conn, std::string_view key) {
    auto st = conn.cached("SELECT value FROM settings WHERE key = ?1");
    if (!st) return std::unexpected(st.error());
    st->bind(1, key);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::optional<std::string>{};
    if (st->column_type(0) != db::Stmt::ColumnType::text)
        return std::unexpected("setting `" + std::string(key) + "` does not hold a text");
    return std::optional<std::string>(st->text(0));
}

std::expected<void, std::string> mcp_setting_put(Connection& conn, std::string_view key, std::string_view value) {
    return conn.run("INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value=?2",
                    {std::string(key), std::string(value)});
}

namespace {

bool unicode_space_at(std::string_view s, std::size_t i, std::size_t& len) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return len = 1, true;
    // The few multi-byte spaces of Unicode: U+0085, U+00A0, U+1680, U+2000..200A,
    // U+2028, U+2029, U+202F, U+205F, U+3000.
    auto at = [&](std::string_view seq) { return s.substr(i, seq.size()) == seq; };
    for (std::string_view seq : {"\xC2\x85", "\xC2\xA0"})
        if (at(seq)) return len = 2, true;
    for (std::string_view seq :
         {"\xE1\x9A\x80", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"})
        if (at(seq)) return len = 3, true;
    if (i + 2 < s.size() && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        static_cast<unsigned char>(s[i + 2]) >= 0x80 && static_cast<unsigned char>(s[i + 2]) <= 0x8A)
        return len = 3, true;
    return false;
}

std::string_view trim_unicode(std::string_view s) {
    std::size_t len = 0;
    while (!s.empty() && unicode_space_at(s, 0, len)) s.remove_prefix(len);
    // From the end: try each possible width of a trailing space.
    for (bool again = true; again && !s.empty();) {
        again = false;
        for (std::size_t w = 1; w <= 3 && w <= s.size(); ++w)
            if (unicode_space_at(s, s.size() - w, len) && len == w) {
                s.remove_suffix(w);
                again = true;
                break;
            }
    }
    return s;
}

}  // namespace

std::uint16_t parse_port_setting(std::optional<std::string> value) {
    if (!value) return kDefaultPort;
    auto s = trim_unicode(*value);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return kDefaultPort;
    std::uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return kDefaultPort;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        if (n > 4294967295ull) return kDefaultPort;
    }
    return static_cast<std::uint16_t>(std::clamp<std::uint64_t>(n, 1024, 65535));
}

std::uint16_t mcp_port_setting(Connection& conn) {
    auto v = mcp_setting_get(conn, kPortKey);
    return parse_port_setting(v ? *v : std::nullopt);
}

bool mcp_flag(Connection& conn, std::string_view key) {
    auto v = mcp_setting_get(conn, key);
    return v && *v && **v == "1";
}

std::string new_mcp_token() { return oauth::random_url_token(32); }

std::expected<std::string, std::string> ensure_mcp_token(Connection& conn, app_auth::CredentialStore& store) {
    // An unreadable entry is an error, not an absent one: replacing it would
    // cut off every client configured with the token it may hold.
    auto held = store.get(kTokenAccount);
    if (!held) return std::unexpected(held.error());
    if (*held && !(*held)->empty()) return **held;
    auto legacy = mcp_setting_get(conn, kLegacyTokenKey);
    if (!legacy) return std::unexpected(legacy.error());
    if (*legacy && !(*legacy)->empty()) {
        // The same value moves, so clients configured with it keep working.
        if (auto w = store.set(kTokenAccount, **legacy); !w) return std::unexpected(w.error());
        (void)conn.run("DELETE FROM settings WHERE key = ?1", {std::string(kLegacyTokenKey)});
        return **legacy;
    }
    auto token = new_mcp_token();
    if (auto w = store.set(kTokenAccount, token); !w) return std::unexpected(w.error());
    return token;
}

std::expected<std::string, std::string> store_new_mcp_token(Connection& conn, app_auth::CredentialStore& store) {
    auto token = new_mcp_token();
    if (auto w = store.set(kTokenAccount, token); !w) return std::unexpected(w.error());
    if (auto d = conn.run("DELETE FROM settings WHERE key = ?1", {std::string(kLegacyTokenKey)}); !d)
        return std::unexpected(d.error());
    return token;
}

}  // namespace brevane_lib::infrastructure::mcp
