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
    // Sends one event to the page's main window; throws (or returns an error
    // text) when it cannot be sent.
    using Emit = std::function<std::expected<void, std::string>(std::string_view event, const OrderedJson& payload)>;
    explicit McpBridge(Emit emit);
    ~McpBridge();
    McpBridge(const McpBridge&) = delete;
    McpBridge& operator=(const McpBridge&) = delete;

    void store_registration(Registration registration);
    std::optional<Registration> registration_snapshot() const;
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
    // A claim and its answer in one: a page that carried out a call that
    // changes nothing before claiming it answers so. The answer is taken when
    // this host's claim would be granted at once (the call is this host's, or
    // unclaimed while this host owns the calls or none does); else nothing
    // changes and false comes back (the page then claims as usual).
    bool answer_as_host(const std::string& call_id, const std::string& host_id, UiAnswer answer);
    std::size_t pending_calls() const;

    // Every open page hears each call, but exactly one page may carry it
    // out: each page's tool host claims a call before it starts it, and the
    // answer says whether it is the one. The claims go to one host, the
    // owner (a page that registered naming itself, else the first to claim); a
    // claim of another host waits until the owner has claimed that call, or
    // takes the call over (and becomes the owner) when the owner has not
    // claimed it within the takeover wait: a page that went away claims
    // nothing. `reply` runs exactly once, from any thread.
    using ClaimReply = std::function<void(bool)>;
    void claim_call(const std::string& call_id, const std::string& host_id, ClaimReply reply);
    // A page that registers while no page owns the calls becomes the owner.
    void adopt_owner(const std::string& host_id);
    // Sends "mcp://call" again for every call no page has claimed yet: a page
    // that loads (a reload) while a call waits has missed its event.
    void resend_unclaimed();
    // The page that holds a call's claim has begun carrying it out: from
    // now on the call cannot be handed to another page.
    void mark_started(const std::string& call_id, const std::string& host_id);
    // A page that goes away hands its calls on at once: one it claimed but
    // had not begun goes out again for the next page to claim; one it had
    // begun is answered with abandoned_call_text() at once, and the
    // abandon hook stops the work it left running.
    void release_host(const std::string& host_id);
    using AbandonHook = std::function<void(const std::string& call_id)>;
    void set_abandon_hook(AbandonHook hook);
    void set_takeover_wait(Duration d);

  private:
    struct Pending {
        CallDone done;
        McpCallKind kind;
        std::string name;
        Duration limit;
        std::chrono::steady_clock::time_point deadline;
        std::optional<std::string> claimed_by;
        bool started = false;
        OrderedJson event;  // what the page was sent
        std::vector<std::pair<std::string, ClaimReply>> waiting_claims;
    };
    using Replies = std::vector<std::pair<ClaimReply, bool>>;
    void timer_loop();
    void settle(const std::string& call_id, Pending p, UiAnswer answer);
    void tell_page_to_drop(const std::string& call_id, std::string_view reason);
    // Under pending_m_: grants the call to `host` and refuses the others.
    void grant(Pending& p, const std::string& host, Replies& out);
    static void refuse_waiting(Pending& p, Replies& out);

    Emit emit_;
    mutable std::shared_mutex reg_m_;
    std::optional<Registration> registration_;
    mutable std::mutex pending_m_;
    std::condition_variable pending_cv_;
    std::map<std::string, Pending> pending_;
    std::multimap<std::chrono::steady_clock::time_point, std::string> deadlines_;
    std::multimap<std::chrono::steady_clock::time_point, std::string> takeovers_;
    std::string owner_;
    AbandonHook abandon_hook_;
    Duration takeover_wait_ = std::chrono::seconds(2);
    bool stopping_ = false;
    std::thread timer_;
};

}  // namespace brevane_lib::infrastructure::mcp
