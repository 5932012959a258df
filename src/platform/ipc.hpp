#pragma once
// What the shells hand to the program's command handler for each call of the
// page that passed the permission check, and how it is answered.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brevane_lib::platform {

class AppHandle;

// Goes off once the page that made calls can no longer hear their answers
// (its socket closed): the work a call started for it alone (an outgoing
// request) stops then, not when it would have ended by itself.
class CallerGone {
  public:
    // Runs `stop` when the caller goes, at once when it has gone already;
    // the id takes it back when the work ends first.
    std::uint64_t on_gone(std::function<void()> stop);
    void forget(std::uint64_t id);
    void fire();

  private:
    std::mutex m_;
    std::map<std::uint64_t, std::function<void()>> stops_;
    std::uint64_t next_ = 1;
    bool gone_ = false;
};

struct Invocation {
    std::string cmd;             // command name (never "plugin:...": those go to plug-ins)
    nlohmann::json args;         // the argument object (empty object when none)
    bool bytes_payload = false;  // the call carried raw bytes instead of JSON
    std::string window_label;    // calling window, e.g. "main"
    std::string webview_url;     // URL of the calling page
    AppHandle* app = nullptr;
    // Answers the call exactly once: ok=true resolves with `value`, ok=false
    // rejects with `value` (an error text is sent as a JSON string).
    std::function<void(bool ok, nlohmann::json value)> respond;
    // Null when the caller's going cannot be told (a call over HTTP).
    std::shared_ptr<CallerGone> caller_gone;
};

// An answer value that is already JSON text, sent as it stands: a command
// whose records keep their own key order answers this instead of a value
// (whose objects always come out with sorted keys).
nlohmann::json json_text_answer(std::string text);
// The text held by json_text_answer, or none for an ordinary value.
std::optional<std::string_view> answer_json_text(const nlohmann::json& value);
// The shells' reply body {"ok":true,"value":...} or {"ok":false,"error":...}.
std::string answer_body(bool ok, const nlohmann::json& value);
// The shells' event record {"event":...,"payload":...}; a payload made with
// json_text_answer goes out as it stands (`ascii` escapes what is not ASCII).
std::string event_message(std::string_view event, const nlohmann::json& payload, bool ascii);

// Returns true when the handler took the call (it will answer it); false gives
// the call back to the framework, which rejects it with "Command {} not found".
using CommandHandler = std::function<bool(Invocation&)>;

}  // namespace brevane_lib::platform
