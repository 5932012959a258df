#include "verify.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <regex>

namespace brevane_meter::cmd {

std::string host_of(const std::string& url) {
    std::string rest = url;
    if (auto p = rest.find("://"); p != std::string::npos) rest = rest.substr(p + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
    if (!rest.empty() && rest[0] == '[') return rest.substr(0, rest.find(']') + 1);
    return rest.substr(0, rest.find(':'));
}

bool exempt_host(std::string h) {
    std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!h.empty() && h.front() == '[') h.erase(0, 1);
    if (!h.empty() && h.back() == ']') h.pop_back();
    if (h == "localhost" || h.ends_with(".localhost")) return true;
    static const std::regex v4(R"(^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$)");
    std::smatch m;
    if (std::regex_match(h, m, v4)) {
        int a = std::stoi(m[1]), b = std::stoi(m[2]);
        return a == 127 || a == 10 || a == 0 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
               (a == 169 && b == 254);
    }
    if (h == "::1" || h == "::") return true;
    static const std::regex v6(R"(^(f[cd][0-9a-f]{2}:|fe[89ab][0-9a-f]:).*)");
    return std::regex_match(h, v6);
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
