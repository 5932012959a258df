#include "infrastructure/http/environment_proxy.hpp"

#include <arpa/inet.h>

#include <cstdlib>

#include "support/text/ascii.hpp"

namespace brevane_lib::infrastructure::http {

namespace {

std::optional<std::string> variable(const std::string& lower) {
    std::string upper = lower;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& name : {lower, upper})
        if (const char* v = std::getenv(name.c_str()); v && *v) return std::string(v);
    return std::nullopt;
}

std::optional<std::uint32_t> ipv4(const std::string& text) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
    return ntohl(a.s_addr);
}

bool listed(const std::string& host, std::string entry) {
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.erase(entry.begin());
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.pop_back();
    entry = support::text::ascii_lower(entry);
    if (entry.empty()) return false;
    if (entry == "*") return true;
    if (auto slash = entry.find('/'); slash != std::string::npos) {
        auto net = ipv4(entry.substr(0, slash));
        auto addr = ipv4(host);
        const std::string bits_text = entry.substr(slash + 1);
        if (!net || !addr || bits_text.empty() || bits_text.size() > 2 ||
            bits_text.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const int bits = std::stoi(bits_text);
        if (bits > 32) return false;
        const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
        return (*net & mask) == (*addr & mask);
    }
    if (entry.front() == '.') entry.erase(entry.begin());
    if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
    if (host == entry) return true;
    return host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.';
}

}  // namespace

std::optional<std::string> environment_proxy(const ParsedUrl& url) {
    std::string host = url.host;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (auto skip = variable("no_proxy")) {
        std::size_t start = 0;
        while (start <= skip->size()) {
            std::size_t end = skip->find(',', start);
            if (end == std::string::npos) end = skip->size();
            if (listed(host, skip->substr(start, end - start))) return std::nullopt;
            start = end + 1;
        }
    }
    if (auto p = variable(url.scheme + "_proxy")) return p;
    return variable("all_proxy");
}

}  // namespace brevane_lib::infrastructure::http
