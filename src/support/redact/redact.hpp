#pragma once
// Masks secrets in texts before they are logged, stored or reported.
//   redact_text:  the secret rules (passwords in URL user-info, credential
//                 parameters, JSON members, header lines, bearer tokens, JWTs,
//                 link queries, cloud and service keys)
//   redact_texts: the same rules on each launch argument; a link handed to
//                 the program can carry a token in its fragment or a password
//                 in its user-info as well as in its query
// The lists are compiled once and shared read-only by all threads. Input
// that is not valid UTF-8 has its bad bytes replaced by U+FFFD first.

#include <string>
#include <string_view>
#include <vector>

namespace brevane_lib::support::redact {

std::vector<std::string> redact_texts(const std::vector<std::string>& texts);
std::string redact_text(std::string_view text);

}  // namespace brevane_lib::support::redact
