#pragma once
// What the page serves (the registration it sends once per load) and the
// bridge that carries each forwarded call to the page and its answer back.
// The page answers with mcp_call_result; a call whose wait ends (time limit,
// the assistant's cancel) is withdrawn and the page is told so with
// "mcp://cancel", so it neither starts nor answers it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/records.gen.hpp"

namespace brevane_lib::infrastructure::mcp {

inline constexpr std::string_view kLogTarget = "mcp";

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// ToolSpec, ResourceSpec, ResourceTemplateSpec, PromptArgSpec, PromptSpec and
// Registration come from src/commands/commands.txt (read_registration).

// The first tool of that name, compared byte for byte.
const ToolSpec* find_tool_spec(const Registration& r, std::string_view name);

enum class McpCallKind { tool, list_resources, read_resource, list_prompts, get_prompt };
std::string_view call_kind_json(McpCallKind k);     // "tool", "readResource", ...
std::string_view call_kind_display(McpCallKind k);  // "Tool", "ReadResource", ...

using Duration = std::chrono::nanoseconds;

struct BridgeError {
    enum class Kind { not_ready, timeout, emit_failed, ui_error } kind;
    Duration limit{};  // for a time-out
    std::string text;  // for emit_failed and ui_error
};
std::string bridge_error_text(const BridgeError& e);
// The answer of a call whose page went away while carrying it out.
std::string_view abandoned_call_text();
// The prefix of the ids a page gives the outgoing work of one call (a request
// it sends, a query it runs), so the program can stop that work itself.
std::string call_work_prefix(std::string_view call_id);
// "60s", "1.5s", "500ms", ...
std::string short_duration(Duration d);
// The waiting limit of a call: 60 s when none is given, never above 600 s.
Duration settle_limit(std::optional<Duration> limit);
// The argument text of the debug log: redacted compact JSON, cut at 1024 bytes.
std::string log_args_text(const Json& arguments);

using CallOutcome = std::expected<Json, BridgeError>;
using CallDone = std::function<void(CallOutcome)>;
// The page's answer: a success value or a failure text.
using UiAnswer = std::expected<Json, std::string>;

class McpBridge {
  public:
    // Sends one event, its payload as JSON text, to the page's main window;
    // throws (or returns an error text) when it cannot be sent.
    using Emit = std::function<std::expected<void, std::string>(std::string_view event, std::string payload)>;
    explicit McpBridge(Emit emit);
    ~McpBridge();
    McpBridge(const McpBridge&) = delete;
    McpBridge& operator=(const McpBridge&) = delete;

    void store_registration(Registration registration);
    // The registration as it stands, shared and never changed (a new one
    // replaces it whole): a call reads it without copying 77 tools' schemas.
    std::shared_ptr<const Registration> registration_snapshot() const;
    std::size_t registered_tools() const;

    // Forwards a call; `done` runs exactly once, from any thread, unless the
    // call is withdrawn first with cancel_call. Gives the call id, or "" when
    // the call was refused at once (done has then run already).
    std::string forward_call(McpCallKind kind, std::string name, Json arguments, std::optional<Duration> limit,
                             CallDone done);
    // Withdraws a pending call: its done never runs and the page is told to
    // drop it. False when it was no longer pending.
    bool cancel_call(const std::string& call_id, std::string_view reason);
    // Hands the page's answer to its waiting call; false when none waits.
    bool complete_bridge_call(const std::string& call_id, UiAnswer answer);
    std::size_t pending_calls() const;
    // Every open page hears each call, but exactly one page carries it out:
    // the program chooses it and names it in the call's event ("hostId"), so
    // the page holds the call as it hears it, without asking. The choice
    // stays with one page, the owner, while it is ready; a page whose stores
    // are loaded is chosen before one still loading them; with no page named
    // yet the event names none and the call waits for the first page that
    // registers. A page that registers names itself (add_host), and says
    // when its stores are loaded (host_ready; again, for a page released
    // when its connection dropped, once it is back on a new one).
    void add_host(const std::string& host_id);
    void host_ready(const std::string& host_id);
    // The page named in a call cannot carry it out: it goes to another page,
    // never again to this one.
    void return_call(const std::string& call_id, const std::string& host_id);
    // The page that holds a call has begun carrying it out: from now on the
    // call cannot be handed to another page.
    void mark_started(const std::string& call_id, const std::string& host_id);
    // A page that goes away hands its calls on at once: one it held but had
    // not begun goes out again, to the next page; one it had begun is
    // answered with abandoned_call_text() at once, and the abandon hook
    // stops the work it left running.
    void release_host(const std::string& host_id);
    using AbandonHook = std::function<void(const std::string& call_id)>;
    void set_abandon_hook(AbandonHook hook);

  private:
    struct Pending {
        CallDone done;
        McpCallKind kind;
        std::string name;
        Duration limit;
        std::chrono::steady_clock::time_point deadline;
        std::string holder;  // the page named in the call's event; "" for none
        bool started = false;
        std::vector<std::string> returned_by;
        std::string event;  // the event's text up to "hostId"
    };
    struct Host {
        std::string id;
        bool ready = false;
    };
    void timer_loop();
    void settle(const std::string& call_id, Pending p, UiAnswer answer);
    void tell_page_to_drop(const std::string& call_id, std::string_view reason);
    // Under pending_m_: the page a call goes to now, "" for none.
    std::string choose_host(const Pending& p);
    // Under pending_m_: names the chosen page in the call; gives the text of
    // the event to send.
    std::string offer(Pending& p);
    // Under pending_m_: offers again every call no page holds.
    void offer_unheld(std::vector<std::string>& out);
    void send_events(const std::vector<std::string>& texts);

    Emit emit_;
    mutable std::shared_mutex reg_m_;
    std::shared_ptr<const Registration> registration_;
    mutable std::mutex pending_m_;
    std::condition_variable pending_cv_;
    std::map<std::string, Pending> pending_;
    std::multimap<std::chrono::steady_clock::time_point, std::string> deadlines_;
    std::vector<Host> hosts_;  // in the order they registered
    std::string owner_;
    AbandonHook abandon_hook_;
    bool stopping_ = false;
    std::thread timer_;
};

}  // namespace brevane_lib::infrastructure::mcp
