#pragma once
#include <expected>
#include <map>
#include <string>
#include <vector>

namespace brevane_meter::httpfile {

struct Header {
  std::string key;
  std::string value;
};

struct Request {
  std::string method;
  std::string url;
  std::vector<Header> headers;
  std::string body;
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
