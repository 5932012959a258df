#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace brevane_meter::httpfile {

struct Header {
    std::string key;
    std::string value;
};

// What a check sees of an answer: the final response's head lines, the start
// of its body (a bounded sample), its time to headers and its body size.
struct ResponseView {
    int status = 0;
    const std::string& head;
    const std::string& body;
    int64_t latency_ns = 0;
    int64_t bytes = 0;
};

struct Request {
    std::string method;
    std::string url;
    std::vector<Header> headers;
    std::string body;
    // Extra judgement beyond the status code; an answer it rejects counts as failed.
    std::function<bool(const ResponseView&)> check = {};
};

using Vars = std::map<std::string, std::string>;

std::string substitute(const std::string& text, const Vars& vars);
std::expected<std::vector<Request>, std::string> parse(const std::string& content, const Vars& vars);
std::expected<std::vector<Request>, std::string> parse_file(const std::string& path, const Vars& vars);
std::expected<Request, std::string> from_flags(const std::string& method, const std::string& url,
                                               const std::vector<std::string>& headers, const std::string& body);

// Header key in canonical form (Content-Type).
std::string canonical_key(const std::string& key);
std::string trim(const std::string& s);

}  // namespace brevane_meter::httpfile
