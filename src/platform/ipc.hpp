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

// The tie of one loaded page to the program: the browser shell's bridge
// socket, the desktop shell's page in its webview. What the page leaves
// behind when it goes away without a word (a crash, a killed browser) is
// undone by what was registered here; the shell closes it once, for good.
class PageConnection {
  public:
    // Runs `fn` when the connection closes (at once when it has); a second
    // registration under the same key replaces the first.
    void on_close(const std::string& key, std::function<void()> fn) {
        {
            std::lock_guard l(m_);
            if (!closed_) {
                on_close_[key] = std::move(fn);
                return;
            }
        }
        fn();
    }
    // For work that ends by itself: `stop` runs on close unless `forget` took it back first.
    std::uint64_t on_gone(std::function<void()> stop) {
        std::uint64_t id;
        {
            std::lock_guard l(m_);
            id = next_++;
        }
        on_close("#" + std::to_string(id), std::move(stop));
        return id;
    }
    void forget(std::uint64_t id) {
        std::lock_guard l(m_);
        on_close_.erase("#" + std::to_string(id));
    }
    void close() {
        std::map<std::string, std::function<void()>> fns;
        {
            std::lock_guard l(m_);
            if (closed_) return;
            closed_ = true;
            fns.swap(on_close_);
        }
        for (auto& [key, fn] : fns) fn();
    }

  private:
    std::mutex m_;
    bool closed_ = false;
    std::uint64_t next_ = 1;
    std::map<std::string, std::function<void()>> on_close_;
};

struct Invocation {
    std::string cmd;             // command name (never "plugin:...": those go to plug-ins)
    nlohmann::json args;         // the argument object (empty object when none)
    bool bytes_payload = false;  // the call carried raw bytes instead of JSON
    std::string window_label;    // calling window, e.g. "main"
    std::string webview_url;     // URL of the calling page
    AppHandle* app = nullptr;
    // The calling page's connection; none for a call that came on its own
    // (the HTTP bridge, a test). Work a call started for that page alone (an
    // outgoing request) stops when it closes.
    std::shared_ptr<PageConnection> connection;
    // Answers the call exactly once: ok=true resolves with `value`, ok=false
    // rejects with `value` (an error text is sent as a JSON string).
    std::function<void(bool ok, nlohmann::json value)> respond;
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
