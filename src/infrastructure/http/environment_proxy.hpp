#pragma once
// The proxy that the environment names for a URL, for the calls the program
// makes on its own behalf (token requests and their refresh), which take the
// proxy of the machine they run on. A user's own sends name theirs in the
// request settings and never read the environment.

#include <optional>
#include <string>

#include "infrastructure/http/url.hpp"

namespace brevane_lib::infrastructure::http {

// `<scheme>_proxy` (lower case first, then upper case), else `all_proxy` /
// `ALL_PROXY`; none when the URL's host is listed in `no_proxy` / `NO_PROXY`
// (comma-separated: "*" for every host, a host name that also covers its
// subdomains, with or without a leading dot, an IP address or an IPv4 range
// written a.b.c.d/n). An empty variable counts as unset.
std::optional<std::string> environment_proxy(const ParsedUrl& url);

}  // namespace brevane_lib::infrastructure::http
