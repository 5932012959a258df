#include "platform/call_body.hpp"

namespace brevane_lib::platform {

namespace {

// Whether arrays and objects nest at most `limit` deep in the text. Strings
// are skipped with their escapes, so brackets inside them do not count; the
// text need not be valid JSON (the parser judges that after).
bool nesting_within(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

}  // namespace

std::expected<nlohmann::json, std::string> parse_call_body(std::string_view body) {
    if (body.empty()) return nlohmann::json::object();
    if (!nesting_within(body, kMaxArgumentDepth))
        return std::unexpected("the body nests deeper than " + std::to_string(kMaxArgumentDepth) + " levels");
    auto args = nlohmann::json::parse(body, nullptr, false);
    if (args.is_discarded() || !args.is_object()) return std::unexpected(std::string("the body must be a JSON object"));
    return args;
}

}  // namespace brevane_lib::platform
