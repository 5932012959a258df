#include "infrastructure/updates/check.hpp"

#include <curl/curl.h>

namespace brevane_lib::infrastructure::updates {

namespace {

constexpr std::size_t kMaxDocument = 1 << 20;

size_t collect(char* data, size_t size, size_t n, void* user) {
    auto& body = *static_cast<std::string*>(user);
    if (body.size() + size * n > kMaxDocument) return 0;
    body.append(data, size * n);
    return size * n;
}

}  // namespace

std::expected<std::optional<UpdateRecord>, std::string> check_endpoints(const std::vector<std::string>& endpoints,
                                                                        const std::string& current_version) {
    std::string last = "no update endpoint is configured";
    const std::string agent = "Brevane/" + current_version + " (updater)";
    for (const auto& url : endpoints) {
        CURL* curl = curl_easy_init();
        if (!curl) return std::unexpected(std::string("the HTTP client could not be created"));
        std::string body;
        char err[CURL_ERROR_SIZE] = {0};
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, err);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        CURLcode rc = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(curl);
        if (rc != CURLE_OK) {
            last = url + ": " + (err[0] ? std::string(err) : std::string(curl_easy_strerror(rc)));
            continue;
        }
        if (status == 204) return std::optional<UpdateRecord>{};
        if (status < 200 || status > 299) {
            last = url + ": the server answered " + std::to_string(status);
            continue;
        }
        auto r = parse_release_document(body, current_version);
        if (!r) {
            last = url + ": " + r.error();
            continue;
        }
        return r;
    }
    return std::unexpected("could not fetch a valid release document (" + last + ")");
}

}  // namespace brevane_lib::infrastructure::updates
