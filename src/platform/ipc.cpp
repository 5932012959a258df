#include "platform/ipc.hpp"

namespace brevane_lib::platform {

namespace {

// A binary value never comes out of a JSON parser, so this subtype cannot
// collide with anything a command reads; it only travels from a body to a shell.
constexpr std::uint64_t kJsonTextSubtype = 0x4a54;  // "JT"

}  // namespace

nlohmann::json json_text_answer(std::string text) {
    return nlohmann::json::binary(nlohmann::json::binary_t::container_type(text.begin(), text.end()), kJsonTextSubtype);
}

std::optional<std::string_view> answer_json_text(const nlohmann::json& value) {
    if (!value.is_binary()) return std::nullopt;
    const auto& bin = value.get_binary();
    if (!bin.has_subtype() || bin.subtype() != kJsonTextSubtype) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bin.data()), bin.size());
}

std::string answer_body(bool ok, const nlohmann::json& value) {
    if (auto text = answer_json_text(value))
        return std::string(ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)") + std::string(*text) + "}";
    nlohmann::json out =
        ok ? nlohmann::json{{"ok", true}, {"value", value}} : nlohmann::json{{"ok", false}, {"error", value}};
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string event_message(std::string_view event, const nlohmann::json& payload, bool ascii) {
    constexpr auto replace = nlohmann::json::error_handler_t::replace;
    const std::string name = nlohmann::json(event).dump(-1, ' ', ascii, replace);
    std::string body;
    if (auto text = answer_json_text(payload)) {
        // Escaping needs the value itself; its key order survives the round trip.
        body = ascii ? nlohmann::ordered_json::parse(*text).dump(-1, ' ', true, replace) : std::string(*text);
    } else {
        body = payload.dump(-1, ' ', ascii, replace);
    }
    return R"({"event":)" + name + R"(,"payload":)" + body + "}";
}

}  // namespace brevane_lib::platform
