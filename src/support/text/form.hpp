#pragma once
// application/x-www-form-urlencoded, for the token endpoints that take forms.

#include <string>
#include <string_view>

namespace brevane_lib::support::text {

// One name or value as browsers write forms: letters, digits and "*-._" as
// they are, a space as "+", every other byte as "%XX" in upper case.
std::string form_encode(std::string_view value);

}  // namespace brevane_lib::support::text
