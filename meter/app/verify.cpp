#include "verify.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

namespace brevane_meter::cmd {

std::string host_of(const std::string& url) {
    std::string rest = url;
    if (auto p = rest.find("://"); p != std::string::npos) rest = rest.substr(p + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
    if (!rest.empty() && rest[0] == '[') return rest.substr(0, rest.find(']') + 1);
    return rest.substr(0, rest.find(':'));
}

namespace {

// Four groups of one to three digits with dots between; the first two.
std::optional<std::pair<int, int>> dotted_quad(const std::string& h) {
    int parts[4];
    size_t i = 0;
    for (int k = 0; k < 4; ++k) {
        if (k > 0) {
            if (i >= h.size() || h[i] != '.') return std::nullopt;
            ++i;
        }
        const size_t start = i;
        while (i < h.size() && i - start < 4 && h[i] >= '0' && h[i] <= '9') ++i;
        if (i == start || i - start > 3) return std::nullopt;
        parts[k] = std::stoi(h.substr(start, i - start));
    }
    if (i != h.size()) return std::nullopt;
    return std::pair{parts[0], parts[1]};
}

}  // namespace

bool exempt_host(std::string h) {
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!h.empty() && h.front() == '[') h.erase(0, 1);
    if (!h.empty() && h.back() == ']') h.pop_back();
    if (h == "localhost" || h.ends_with(".localhost")) return true;
    if (auto quad = dotted_quad(h)) {
        const auto [a, b] = *quad;
        return a == 127 || a == 10 || a == 0 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
               (a == 169 && b == 254);
    }
    if (h == "::1" || h == "::") return true;
    // fc00::/7 and fe80::/10, written out: fcXX: fdXX: fe8X: to febX:, then
    // anything but a line break.
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    const bool unique_local = h.size() >= 5 && h[0] == 'f' && (h[1] == 'c' || h[1] == 'd') && hex(h[2]) && hex(h[3]);
    const bool link_local = h.size() >= 5 && h[0] == 'f' && h[1] == 'e' &&
                            std::string_view("89ab").find(h[2]) != std::string_view::npos && hex(h[3]);
    return (unique_local || link_local) && h[4] == ':' && h.find_first_of("\r\n", 5) == std::string::npos;
}

namespace {
size_t collect(char* d, size_t s, size_t n, void* p) {
    static_cast<std::string*>(p)->append(d, s * n);
    return s * n;
}
}  // namespace

std::expected<VerifyOutcome, std::string> verify_targets(const std::vector<std::string>& urls,
                                                         const std::string& server, const std::string& token) {
    for (auto& url : urls) {
        const std::string host = host_of(url);
        if (exempt_host(host)) continue;
        if (server.empty()) return std::unexpected("verify: no team server (--server or BREVANE_SERVER_URL)");
        std::string base = server;
        while (!base.empty() && base.back() == '/') base.pop_back();
        const std::string endpoint = base + "/api/verified-targets/check";
        const std::string body = nlohmann::json{{"target", url}}.dump();
        std::string resp;
        CURL* c = curl_easy_init();
        curl_slist* h = curl_slist_append(nullptr, "Content-Type: application/json");
        h = curl_slist_append(h, "Accept: application/json");
        // Team servers refuse a call that does not say which protocol it speaks.
        h = curl_slist_append(h, "X-Brevane-Protocol: 2");
        const std::string bearer = "Authorization: Bearer " + token;
        h = curl_slist_append(h, bearer.c_str());
        curl_easy_setopt(c, CURLOPT_URL, endpoint.c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &collect);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &resp);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
        const CURLcode rc = curl_easy_perform(c);
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(h);
        curl_easy_cleanup(c);
        if (rc != CURLE_OK) return std::unexpected(std::string("verify: ") + curl_easy_strerror(rc));
        auto j = nlohmann::json::parse(resp, nullptr, false);
        if (status < 200 || status > 299) {
            std::string msg = "verify: check failed (" + std::to_string(status) + ")";
            if (j.is_object() && j.contains("message") && j["message"].is_string() &&
                !j["message"].get<std::string>().empty())
                msg += ": " + j["message"].get<std::string>();
            return std::unexpected(msg);
        }
        if (!j.is_object()) return std::unexpected("verify: invalid answer from the team server");
        const bool ok = (j.value("exempt", false) == true) || (j.value("verified", false) == true);
        if (!ok) {
            VerifyOutcome out;
            out.host = host;
            if (j.contains("instructions") && j["instructions"].is_object()) out.instructions = j["instructions"];
            return out;
        }
    }
    return VerifyOutcome{true, "", nlohmann::json::object()};
}

}  // namespace brevane_meter::cmd
