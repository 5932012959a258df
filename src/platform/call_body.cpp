#include "platform/call_body.hpp"

#include <unordered_set>
#include <vector>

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

std::expected<nlohmann::json, std::string> parse_call_body(std::string_view body,
                                                           std::optional<DuplicateKey>* duplicate) {
    if (duplicate) duplicate->reset();
    if (body.empty()) return nlohmann::json::object();
    if (!nesting_within(body, kMaxArgumentDepth))
        return std::unexpected("the body nests deeper than " + std::to_string(kMaxArgumentDepth) + " levels");
    // The keys seen in each open object (an array holds an empty entry), and
    // the top-level key being read.
    std::vector<std::unordered_set<std::string>> open;
    std::string argument;
    nlohmann::json::parser_callback_t watch = [&](int depth, nlohmann::json::parse_event_t event,
                                                  nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        switch (event) {
            case E::object_start:
            case E::array_start: open.emplace_back(); break;
            case E::object_end:
            case E::array_end:
                if (!open.empty()) open.pop_back();
                break;
            case E::key: {
                if (open.empty() || !parsed.is_string()) break;
                const auto& key = parsed.get_ref<const std::string&>();
                if (depth == 1) argument = key;
                if (!open.back().insert(key).second && !*duplicate) *duplicate = DuplicateKey{argument, key};
                break;
            }
            case E::value: break;
        }
        return true;
    };
    auto args = nlohmann::json::parse(body, duplicate ? watch : nullptr, false);
    if (args.is_discarded() || !args.is_object()) return std::unexpected(std::string("the body must be a JSON object"));
    return args;
}

}  // namespace brevane_lib::platform
