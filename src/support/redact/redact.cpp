#define PCRE2_CODE_UNIT_WIDTH 8
#include "support/redact/redact.hpp"
#include "support/text/utf8.hpp"

#include <pcre2.h>

#include <memory>
#include <stdexcept>

namespace brevane_lib::support::redact {

namespace {

struct CodeFree {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};

// A rule owns its compiled pattern, so the rules free theirs when they go at exit.
struct Rule {
    std::unique_ptr<pcre2_code, CodeFree> code;
    std::string replacement;
};

struct RuleText {
    const char* pattern;
    const char* replacement;
};

// The order matters: a password in a URL's user-info goes first, so no later
// rule can cut the URL at a "?" or "#" inside the password and leave its head;
// a callback URL first loses its code to the parameter rule and then its whole
// query to the URL rule.
constexpr RuleText kSecretRules[] = {
    // "scheme://user:password@host": the password runs to the last "@" before
    // the host (it may hold "#", "?" or "@" when typed unencoded) and stops at
    // the first "/" or white space, so a port followed by a path is no password.
    {R"re(\b([A-Za-z][A-Za-z0-9+.-]*://[^\s/?#@:"'<>]*):[^\s/"'<>]+@)re", "$1:[REDACTED]@"},
    {R"re((?i)(access_token|refresh_token|id_token|client_secret|code|token|api[_-]?key|private[_-]?key|password|passwd|pwd|secret|assertion|session)=[^&\s"'<>]+)re",
     "$1=[REDACTED]"},
    // A JSON string member; an escaped quote inside the value does not end it.
    {R"re((?i)"(accessToken|refreshToken|idToken|access_token|refresh_token|id_token|password|passwd|pwd|secret|client_secret|token|api[_-]?key|private[_-]?key|authorization|proxy-authorization|x-vault-token|x-amz-security-token|x-api-key|cookie|set-cookie)"\s*:\s*"(?:[^"\\]|\\.)*")re",
     R"re("$1":"[REDACTED]")re"},
    {R"re((?i)(authorization|proxy-authorization|x-vault-token|x-amz-security-token|x-api-key|cookie|set-cookie)\s*[:=]\s*[^\r\n]+)re",
     "$1: [REDACTED]"},
    {R"re((?i)\bbearer\s+[a-z0-9\-._~+/]+=*)re", "Bearer [REDACTED]"},
    {R"re(\beyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,}\b)re", "[REDACTED_JWT]"},
    {R"re(brevane://([^\s"'<>?#]*)\?[^\s"'<>#]*)re", "brevane://$1?[REDACTED]"},
    {R"re((https?://[^\s"'<>?#]+)\?[^\s"'<>#]*)re", "$1?[REDACTED]"},
    {R"re((AKIA|ASIA)[A-Z0-9]{16})re", "[REDACTED_KEY]"},
    {R"re((sk|xox[bpsa]|ghp|gho|glpat)-[A-Za-z0-9_-]{16,})re", "[REDACTED_KEY]"},
    // Code-host tokens are written with an underscore ("ghp_...").
    {R"re(\b(?:gh[pousr]_[A-Za-z0-9]{16,}|github_pat_[A-Za-z0-9_]{16,}))re", "[REDACTED_KEY]"},
};

pcre2_code* compile(const char* pattern) {
    int err = 0;
    PCRE2_SIZE off = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                     PCRE2_UTF | PCRE2_UCP, &err, &off, nullptr);
    if (!code) {
        PCRE2_UCHAR buf[256];
        pcre2_get_error_message(err, buf, sizeof buf);
        throw std::logic_error(std::string("redaction pattern does not compile: ") + reinterpret_cast<char*>(buf));
    }
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return code;
}

template <std::size_t N>
std::vector<Rule> build(const RuleText (&rules)[N]) {
    std::vector<Rule> out;
    for (const auto& r : rules)
        out.push_back(Rule{std::unique_ptr<pcre2_code, CodeFree>(compile(r.pattern)), r.replacement});
    return out;
}

const std::vector<Rule>& secret_rules() {
    static const std::vector<Rule> rules = build(kSecretRules);
    return rules;
}

std::string apply_one(const Rule& rule, const std::string& text) {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
        pcre2_match_data_create_from_pattern(rule.code.get(), nullptr), pcre2_match_data_free);
    std::string out(text.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        PCRE2_SIZE len = out.size();
        int rc = pcre2_substitute(rule.code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                                  PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH, md.get(), nullptr,
                                  reinterpret_cast<PCRE2_SPTR>(rule.replacement.data()), rule.replacement.size(),
                                  reinterpret_cast<PCRE2_UCHAR*>(out.data()), &len);
        if (rc >= 0) {
            out.resize(len);
            return out;
        }
        if (rc == PCRE2_ERROR_NOMEMORY) {
            out.assign(len + 1, '\0');
            continue;
        }
        break;
    }
    // Never hand back a text the rule could not check.
    return "[REDACTED]";
}

std::string apply(const std::vector<Rule>& rules, std::string_view text) {
    std::string cur = support::text::utf8_lossy(text);
    for (const auto& r : rules) cur = apply_one(r, cur);
    return cur;
}

}  // namespace

std::string redact_text(std::string_view text) { return apply(secret_rules(), text); }

std::vector<std::string> redact_texts(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    for (const auto& t : texts) out.push_back(redact_text(t));
    return out;
}

}  // namespace brevane_lib::support::redact
