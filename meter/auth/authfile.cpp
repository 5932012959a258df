#include "authfile.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

namespace brevane_meter::authfile {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

bool is_sign_in_error(const std::string& err) {
    return err.find(kErrNotSignedIn) != std::string::npos || err.find(kErrSessionExpired) != std::string::npos;
}

void AuthFile::apply(const TokenResponse& r, Time now) {
    token_type = r.token_type.empty() ? "Bearer" : r.token_type;
    access_token = r.access_token;
    if (!r.refresh_token.empty()) refresh_token = r.refresh_token;
    if (!r.scope.empty()) scope = r.scope;
    obtained_at = now;
    access_expires_at = now + std::chrono::seconds(r.expires_in > 0 ? r.expires_in : 3600);
    refresh_expires_at =
        now + std::chrono::seconds(r.refresh_token_expires_in > 0 ? r.refresh_token_expires_in : 86400);
}

bool AuthFile::access_valid(std::chrono::seconds leeway, Time now) const {
    return !access_token.empty() && now + leeway < access_expires_at;
}

std::string format_time(Time t) {
    if (t == Time{}) return "0001-01-01T00:00:00Z";
    const auto secs = std::chrono::time_point_cast<std::chrono::seconds>(t);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
    if (nanos < 0) nanos += 1'000'000'000;
    const std::time_t tt = std::chrono::system_clock::to_time_t(secs);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::string out = buf;
    if (nanos) {
        char f[16];
        std::snprintf(f, sizeof f, "%09lld", (long long)nanos);
        std::string fs = f;
        while (!fs.empty() && fs.back() == '0') fs.pop_back();
        out += "." + fs;
    }
    const long off = tm.tm_gmtoff;
    if (off == 0) return out + "Z";
    char z[16];
    std::snprintf(z, sizeof z, "%c%02ld:%02ld", off < 0 ? '-' : '+', std::labs(off) / 3600,
                  (std::labs(off) % 3600) / 60);
    return out + z;
}

std::expected<Time, std::string> parse_time(const std::string& s) {
    bool clamped = false;
    return parse_time(s, &clamped);
}

std::expected<Time, std::string> parse_time(const std::string& s, bool* clamped) {
    *clamped = false;
    int Y, M, D, h, m, sec;
    int n = 0;
    if (std::sscanf(s.c_str(), "%4d-%2d-%2d%*[Tt ]%2d:%2d:%2d%n", &Y, &M, &D, &h, &m, &sec, &n) < 6)
        return std::unexpected("parsing time " + s + ": not RFC 3339");
    size_t i = static_cast<size_t>(n);
    int64_t nanos = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        int digits = 0;
        while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) {
            if (digits < 9) nanos = nanos * 10 + (s[i] - '0'), ++digits;
            ++i;
        }
        while (digits++ < 9) nanos *= 10;
    }
    long off = 0;
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        int oh, om;
        if (std::sscanf(s.c_str() + i + 1, "%2d:%2d", &oh, &om) != 2)
            return std::unexpected("parsing time " + s + ": bad offset");
        off = (oh * 3600 + om * 60) * (s[i] == '-' ? -1 : 1);
        i += 6;
    } else {
        return std::unexpected("parsing time " + s + ": missing zone");
    }
    if (i != s.size()) return std::unexpected("parsing time " + s + ": extra text");
    using namespace std::chrono;
    const auto days = sys_days{year{Y} / month{unsigned(M)} / day{unsigned(D)}};
    // In whole seconds first: a Time counts nanoseconds and holds only about 1678 to 2261.
    const sys_seconds secs = days + hours{h} + minutes{m} + seconds{sec} - seconds{off};
    // The unset time as other writers of this file put it; format_time writes it so too.
    if (secs == sys_days{year{1} / 1 / 1} && nanos == 0) return Time{};
    constexpr auto lo = time_point_cast<seconds>(Time::min()) + seconds{1};
    constexpr auto hi = time_point_cast<seconds>(Time::max()) - seconds{1};
    if (secs < lo || secs > hi) {
        *clamped = true;
        return secs < lo ? Time::min() : Time::max();
    }
    return time_point_cast<system_clock::duration>(secs) + duration_cast<system_clock::duration>(nanoseconds{nanos});
}

std::expected<std::string, std::string> default_path() {
    if (const char* p = std::getenv("BREVANE_AUTH_FILE"); p && *p) return std::string(p);
    std::string dir;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
        dir = (fs::path(x) / "brevane").string();
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return std::unexpected("$HOME is not defined");
        dir = (fs::path(home) / ".config" / "brevane").string();
    }
    return (fs::path(dir) / "auth.json").string();
}

namespace {
std::string text_of(const nlohmann::json& j, const char* k) {
    auto it = j.find(k);
    return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}
}  // namespace

std::expected<Loaded, std::string> load_from(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT) return Loaded{};
        return std::unexpected("open " + path + ": " + std::strerror(errno));
    }
    std::stringstream ss;
    ss << in.rdbuf();
    auto f = read_text(ss.str());
    if (!f) return std::unexpected("decode " + path + ": " + f.error());
    return Loaded{*f, true};
}

std::expected<AuthFile, std::string> read_text(const std::string& text) {
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::unexpected("invalid JSON");
    AuthFile f;
    f.token_type = text_of(j, "token_type");
    f.access_token = text_of(j, "access_token");
    f.refresh_token = text_of(j, "refresh_token");
    f.scope = text_of(j, "scope");
    for (auto [key, dst] :
         {std::pair{"access_expires_at", &f.access_expires_at}, std::pair{"refresh_expires_at", &f.refresh_expires_at},
          std::pair{"obtained_at", &f.obtained_at}}) {
        auto t = text_of(j, key);
        if (t.empty()) continue;
        bool clamped = false;
        auto parsed = parse_time(t, &clamped);
        if (!parsed) return std::unexpected(parsed.error());
        *dst = *parsed;
        if (clamped) f.kept_times[key] = {*parsed, t};
    }
    if (auto p = j.find("profile"); p != j.end() && p->is_object()) {
        f.profile = {text_of(*p, "id"), text_of(*p, "email"), text_of(*p, "name")};
    }
    return f;
}

std::expected<Loaded, std::string> load() {
    auto p = default_path();
    if (!p) return std::unexpected(p.error());
    return load_from(*p);
}

std::string to_text(const AuthFile& f) {
    ordered_json j;
    auto time_text = [&](const char* key, Time t) {
        if (auto k = f.kept_times.find(key); k != f.kept_times.end() && k->second.first == t) return k->second.second;
        return format_time(t);
    };
    j["token_type"] = f.token_type;
    j["access_token"] = f.access_token;
    j["refresh_token"] = f.refresh_token;
    j["access_expires_at"] = time_text("access_expires_at", f.access_expires_at);
    j["refresh_expires_at"] = time_text("refresh_expires_at", f.refresh_expires_at);
    j["scope"] = f.scope;
    j["profile"] = ordered_json{{"id", f.profile.id}, {"email", f.profile.email}, {"name", f.profile.name}};
    j["obtained_at"] = time_text("obtained_at", f.obtained_at);
    return j.dump(2);
}

std::expected<void, std::string> save_to(const std::string& path, const AuthFile& f) {
    const fs::path target(path);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected("mkdir " + dir.string() + ": " + ec.message());
    ::chmod(dir.c_str(), 0700);
    std::mt19937_64 rng(std::random_device{}());
    const fs::path tmp = dir / (".auth-" + std::to_string(rng()) + ".json.tmp");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected("open " + tmp.string() + ": " + std::strerror(errno));
    const std::string text = to_text(f);
    std::string err;
    if (::fchmod(fd, 0600) != 0) err = "chmod " + tmp.string() + ": " + std::strerror(errno);
    if (err.empty() && ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        err = "write " + tmp.string() + ": " + std::strerror(errno);
    if (::close(fd) != 0 && err.empty()) err = "close " + tmp.string() + ": " + std::strerror(errno);
    if (err.empty() && std::rename(tmp.c_str(), path.c_str()) != 0)
        err = "rename " + tmp.string() + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    if (!err.empty()) return std::unexpected(err);
    return {};
}

std::string token_endpoint() {
    std::string origin = "https://id.brevane.app";
    if (const char* o = std::getenv("BREVANE_IDENTITY_URL"); o && *o) origin = o;
    while (!origin.empty() && origin.back() == '/') origin.pop_back();
    return origin + "/id/auth/oauth/token";
}

namespace {
size_t collect(char* d, size_t s, size_t n, void* p) {
    auto* out = static_cast<std::string*>(p);
    const size_t len = s * n;
    if (out->size() < 1'048'576) out->append(d, std::min(len, 1'048'576 - out->size()));
    return len;
}
std::string trim_ws(std::string s) {
    while (!s.empty() && isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    size_t b = 0;
    while (b < s.size() && isspace(static_cast<unsigned char>(s[b]))) ++b;
    return s.substr(b);
}
}  // namespace

std::expected<AuthFile, std::string> refresh(const AuthFile& f) {
    if (f.refresh_token.empty()) return std::unexpected(kErrSessionExpired);
    CURL* c = curl_easy_init();
    char* esc = curl_easy_escape(c, f.refresh_token.c_str(), static_cast<int>(f.refresh_token.size()));
    std::string enc = esc;
    curl_free(esc);
    // form encoding writes spaces as "+"
    for (size_t p; (p = enc.find("%20")) != std::string::npos;) enc.replace(p, 3, "+");
    const std::string body = "grant_type=refresh_token&refresh_token=" + enc;
    const std::string url = token_endpoint();
    std::string resp;
    curl_slist* hdrs = curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded");
    hdrs = curl_slist_append(hdrs, "Accept: application/json");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, hdrs);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &resp);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    const CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(hdrs);
    curl_easy_cleanup(c);
    if (rc != CURLE_OK) return std::unexpected(std::string("Post \"") + url + "\": " + curl_easy_strerror(rc));
    if (status == 200) {
        auto j = nlohmann::json::parse(resp, nullptr, false);
        if (j.is_discarded() || !j.is_object())
            return std::unexpected("brevane: decoding refresh response: invalid JSON");
        AuthFile::TokenResponse tr;
        try {
            tr.access_token = j.value("access_token", "");
            tr.refresh_token = j.value("refresh_token", "");
            tr.scope = j.value("scope", "");
            tr.token_type = j.value("token_type", "");
            tr.expires_in = j.value("expires_in", int64_t{0});
            tr.refresh_token_expires_in = j.value("refresh_token_expires_in", int64_t{0});
        } catch (const std::exception& e) {
            return std::unexpected(std::string("brevane: decoding refresh response: ") + e.what());
        }
        AuthFile copy = f;
        copy.apply(tr, std::chrono::system_clock::now());
        return copy;
    }
    auto j = nlohmann::json::parse(resp, nullptr, false);
    if (j.is_object() && j.value("error", "") == "invalid_grant") return std::unexpected(kErrSessionExpired);
    const char* reason = status == 400   ? "Bad Request"
                         : status == 401 ? "Unauthorized"
                         : status == 403 ? "Forbidden"
                         : status == 500 ? "Internal Server Error"
                         : status == 503 ? "Service Unavailable"
                                         : "";
    std::string st = std::to_string(status) + (*reason ? std::string(" ") + reason : "");
    return std::unexpected("brevane: token refresh failed (" + st + "): " + trim_ws(resp));
}

Refreshed refresh_if_expired(std::chrono::seconds leeway) {
    auto l = load();
    if (!l) return {{}, false, l.error()};
    if (!l->found) return {};
    if (l->file.access_valid(leeway)) return {l->file, true, ""};
    auto r = refresh(l->file);
    if (!r) return {l->file, true, r.error()};
    auto p = default_path();
    if (!p) return {*r, true, p.error()};
    auto saved = save_to(*p, *r);
    return {*r, true, saved ? "" : saved.error()};
}

std::expected<AuthFile, std::string> require(std::chrono::seconds leeway) {
    auto r = refresh_if_expired(leeway);
    if (!r.found) return std::unexpected(kErrNotSignedIn);
    if (r.error.empty()) {
        if (r.file.access_token.empty()) return std::unexpected(kErrNotSignedIn);
        return r.file;
    }
    if (r.error == kErrSessionExpired) return std::unexpected(r.error);
    if (r.file.access_valid(std::chrono::seconds(0))) return r.file;
    return std::unexpected("brevane: token refresh failed: " + r.error);
}

}  // namespace brevane_meter::authfile
