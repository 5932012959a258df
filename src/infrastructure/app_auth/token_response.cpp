#include "infrastructure/app_auth/token_response.hpp"

#include "support/json/strict.hpp"

namespace brevane_lib::infrastructure::app_auth {

namespace sj = support::json;

namespace {

// Line and column of the last character that is not white space: where the
// object ended, which is where a missing field is noticed.
std::string end_position(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\n' || text[end - 1] == '\r' || text[end - 1] == '\t'))
        --end;
    std::size_t line = 1, col = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            col = 0;
        } else {
            ++col;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(col);
}

}  // namespace

std::expected<TokenResponse, std::string> read_token_response(std::string_view text) {
    auto doc = sj::parse_strict(text);
    if (!doc) return std::unexpected(doc.error());
    if (!doc->is_object()) return std::unexpected(sj::invalid_type(*doc, "struct TokenResponse"));
    auto rec = sj::RecordReader::open(
        *doc, "TokenResponse",
        {"access_token", "token_type", "expires_in", "refresh_token", "refresh_token_expires_in", "scope", "id_token"});
    if (!rec) return std::unexpected(rec.error());
    TokenResponse r;
    const sj::Json* access = rec->field("access_token");
    if (!access) return std::unexpected(sj::missing_field("access_token") + end_position(text));
    auto a = sj::as_text(*access);
    if (!a) return std::unexpected(a.error());
    r.access_token = std::move(*a);
    auto text_field = [&](std::string_view key, std::optional<std::string>& out) -> std::expected<void, std::string> {
        auto v = rec->opt_text(key);
        if (!v) return std::unexpected(v.error());
        out = std::move(*v);
        return {};
    };
    auto int_field = [&](std::string_view key, std::optional<std::uint64_t>& out) -> std::expected<void, std::string> {
        auto v = rec->opt_u64(key);
        if (!v) return std::unexpected(v.error());
        out = *v;
        return {};
    };
    if (auto e = text_field("token_type", r.token_type); !e) return std::unexpected(e.error());
    if (auto e = int_field("expires_in", r.expires_in); !e) return std::unexpected(e.error());
    if (auto e = text_field("refresh_token", r.refresh_token); !e) return std::unexpected(e.error());
    if (auto e = int_field("refresh_token_expires_in", r.refresh_token_expires_in); !e)
        return std::unexpected(e.error());
    if (auto e = text_field("scope", r.scope); !e) return std::unexpected(e.error());
    if (auto e = text_field("id_token", r.id_token); !e) return std::unexpected(e.error());
    return r;
}

}  // namespace brevane_lib::infrastructure::app_auth
