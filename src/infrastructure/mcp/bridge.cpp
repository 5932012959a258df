#include "infrastructure/mcp/bridge.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/log.hpp"
#include "support/json/strict.hpp"
#include "support/redact/redact.hpp"
#include "support/runtime/app_state.hpp"

namespace brevane_lib::infrastructure::mcp {

namespace sj = support::json;
using platform::log_write;
using platform::LogLevel;

const ToolSpec* find_tool_spec(const Registration& r, std::string_view name) {
    for (const auto& t : r.tools)
        if (t.name == name) return &t;
    return nullptr;
}

std::string_view call_kind_json(McpCallKind k) {
    switch (k) {
        case McpCallKind::tool: return "tool";
        case McpCallKind::list_resources: return "listResources";
        case McpCallKind::read_resource: return "readResource";
        case McpCallKind::list_prompts: return "listPrompts";
        case McpCallKind::get_prompt: return "getPrompt";
    }
    return "tool";
}

std::string_view call_kind_display(McpCallKind k) {
    switch (k) {
        case McpCallKind::tool: return "Tool";
        case McpCallKind::list_resources: return "ListResources";
        case McpCallKind::read_resource: return "ReadResource";
        case McpCallKind::list_prompts: return "ListPrompts";
        case McpCallKind::get_prompt: return "GetPrompt";
    }
    return "Tool";
}

std::string short_duration(Duration d) {
    auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(0, d.count()));
    struct Unit {
        std::uint64_t size;
        const char* name;
        int digits;
    };
    Unit u = ns >= 1'000'000'000 ? Unit{1'000'000'000, "s", 9}
             : ns >= 1'000'000   ? Unit{1'000'000, "ms", 6}
             : ns >= 1'000       ? Unit{1'000, "\xC2\xB5s", 3}
                                 : Unit{1, "ns", 0};
    std::string out = std::to_string(ns / u.size);
    if (auto frac = ns % u.size; frac != 0) {
        std::string f = std::to_string(frac);
        f.insert(0, static_cast<std::size_t>(u.digits) - f.size(), '0');
        while (!f.empty() && f.back() == '0') f.pop_back();
        out += "." + f;
    }
    return out + u.name;
}

Duration settle_limit(std::optional<Duration> limit) {
    constexpr Duration cap = std::chrono::seconds(600);
    if (!limit) return std::chrono::seconds(60);
    return std::min(*limit, cap);
}

std::string bridge_error_text(const BridgeError& e) {
    switch (e.kind) {
        case BridgeError::Kind::not_ready:
            return "Brevane UI is not ready yet (app still starting or on the sign-in screen). Open the app window "
                   "and retry.";
        case BridgeError::Kind::timeout: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%.1f", std::chrono::duration<double>(e.limit).count());
            return std::string("Brevane UI did not respond within ") + buf + "s.";
        }
        case BridgeError::Kind::emit_failed: return "Failed to reach the Brevane UI: " + e.text;
        case BridgeError::Kind::ui_error: return e.text;
    }
    return e.text;
}

std::string_view abandoned_call_text() {
    return "The Brevane tab carrying out this call closed or reloaded before it answered. The call may or may not "
           "have been carried out: check before you retry.";
}

std::string call_work_prefix(std::string_view call_id) { return "mcp-call:" + std::string(call_id) + ":"; }

std::string log_args_text(const Json& arguments) {
    auto text = support::redact::redact_text(arguments.dump(-1, ' ', false, Json::error_handler_t::replace));
    if (text.size() <= 1024) return text;
    std::size_t cut = 1024;
    // Back to the start of a character: continuation bytes are 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...<truncated>";
}

McpBridge::McpBridge(Emit emit) : emit_(std::move(emit)), timer_([this] { timer_loop(); }) {}

McpBridge::~McpBridge() {
    {
        std::lock_guard l(pending_m_);
        stopping_ = true;
    }
    pending_cv_.notify_all();
    timer_.join();
}

void McpBridge::store_registration(Registration registration) {
    log_write(LogLevel::Info, kLogTarget,
              "registered " + std::to_string(registration.tools.size()) + " tool(s), " +
                  std::to_string(registration.resources.size()) + " resource(s), " +
                  std::to_string(registration.resource_templates.size()) + " resource template(s), " +
                  std::to_string(registration.prompts.size()) + " prompt(s)");
    auto shared = std::make_shared<const Registration>(std::move(registration));
    std::unique_lock l(reg_m_);
    registration_ = std::move(shared);
}

std::shared_ptr<const Registration> McpBridge::registration_snapshot() const {
    std::shared_lock l(reg_m_);
    return registration_;
}

std::size_t McpBridge::registered_tools() const {
    std::shared_lock l(reg_m_);
    return registration_ ? registration_->tools.size() : 0;
}

namespace {

std::string json_text(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string McpBridge::forward_call(McpCallKind kind, std::string name, Json arguments, std::optional<Duration> limit,
                                    CallDone done) {
    bool ready;
    {
        std::shared_lock l(reg_m_);
        ready = registration_ != nullptr;
    }
    if (!ready) {
        log_write(LogLevel::Warn, kLogTarget,
                  "call to " + name + " (" + std::string(call_kind_display(kind)) + ") rejected: no registration yet");
        done(std::unexpected(BridgeError{BridgeError::Kind::not_ready, {}, {}}));
        return {};
    }
    auto settled = settle_limit(limit);
    auto id = support::runtime::new_id();
    if (platform::log_enabled(LogLevel::Debug))
        log_write(LogLevel::Debug, kLogTarget,
                  "-> " + std::string(call_kind_display(kind)) + " " + name + " call_id=" + id +
                      " args=" + log_args_text(arguments));
    // Written once, as it goes out: the page's event is the one copy of the
    // arguments the call makes.
    std::string head = R"({"callId":")" + id + R"(","kind":")" + std::string(call_kind_json(kind)) + R"(","name":)" +
                       json_text(Json(name)) + R"(,"arguments":)" + json_text(arguments);
    std::string text;
    {
        std::lock_guard l(pending_m_);
        // The entry is in the table before the page can see the call; the
        // time limit counts from the emission.
        Pending p{std::move(done), kind, std::move(name), settled, {}, {}, false, {}, std::move(head)};
        auto& in = pending_.emplace(id, std::move(p)).first->second;
        text = offer(in);
    }
    std::expected<void, std::string> sent;
    try {
        sent = emit_("mcp://call", std::move(text));
    } catch (const std::exception& e) {
        sent = std::unexpected(std::string(e.what()));
    }
    if (!sent) {
        CallDone failed;
        {
            std::lock_guard l(pending_m_);
            if (auto it = pending_.find(id); it != pending_.end()) {
                failed = std::move(it->second.done);
                pending_.erase(it);
            }
        }
        log_write(LogLevel::Error, kLogTarget, "emit failed for call_id=" + id + ": " + sent.error());
        if (failed) failed(std::unexpected(BridgeError{BridgeError::Kind::emit_failed, {}, sent.error()}));
        return id;
    }
    bool first = false;
    {
        std::lock_guard l(pending_m_);
        if (auto it = pending_.find(id); it != pending_.end()) {
            it->second.deadline = std::chrono::steady_clock::now() + settled;
            first = deadlines_.empty() || it->second.deadline < deadlines_.begin()->first;
            deadlines_.emplace(it->second.deadline, id);
        }
    }
    // The timer sleeps until the earliest deadline: only a new earliest one
    // needs to wake it (a wake-up per call costs the call a thread switch).
    if (first) pending_cv_.notify_all();
    return id;
}

void McpBridge::tell_page_to_drop(const std::string& call_id, std::string_view reason) {
    try {
        (void)emit_("mcp://cancel",
                    R"({"callId":")" + call_id + R"(","reason":)" + json_text(Json(std::string(reason))) + "}");
    } catch (...) {}
}

bool McpBridge::cancel_call(const std::string& call_id, std::string_view reason) {
    std::optional<Pending> p;
    {
        std::lock_guard l(pending_m_);
        if (auto it = pending_.find(call_id); it != pending_.end()) {
            p = std::move(it->second);
            pending_.erase(it);
        }
    }
    if (!p) return false;
    log_write(LogLevel::Info, kLogTarget,
              "<- " + std::string(call_kind_display(p->kind)) + " " + p->name + " call_id=" + call_id + " " +
                  std::string(reason));
    tell_page_to_drop(call_id, reason);
    return true;
}

bool McpBridge::complete_bridge_call(const std::string& call_id, UiAnswer answer) {
    std::optional<Pending> p;
    {
        std::lock_guard l(pending_m_);
        if (auto it = pending_.find(call_id); it != pending_.end()) {
            p = std::move(it->second);
            pending_.erase(it);
        }
    }
    if (!p) return false;
    settle(call_id, std::move(*p), std::move(answer));
    return true;
}

void McpBridge::settle(const std::string& call_id, Pending p, UiAnswer answer) {
    if (answer) {
        if (platform::log_enabled(LogLevel::Debug))
            log_write(LogLevel::Debug, kLogTarget,
                      "<- " + std::string(call_kind_display(p.kind)) + " " + p.name + " call_id=" + call_id + " ok");
        p.done(std::move(*answer));
    } else {
        log_write(LogLevel::Warn, kLogTarget,
                  "<- " + std::string(call_kind_display(p.kind)) + " " + p.name + " call_id=" + call_id +
                      " error: " + answer.error());
        p.done(std::unexpected(BridgeError{BridgeError::Kind::ui_error, {}, answer.error()}));
    }
}

std::size_t McpBridge::pending_calls() const {
    std::lock_guard l(pending_m_);
    return pending_.size();
}

std::string McpBridge::choose_host(const Pending& p) {
    auto refused = [&](const std::string& h) {
        return std::find(p.returned_by.begin(), p.returned_by.end(), h) != p.returned_by.end();
    };
    // Ready pages first; among them (and then among the loading ones) the
    // owner, so that one page serves while it can.
    for (bool ready : {true, false}) {
        for (const auto& h : hosts_)
            if (h.id == owner_ && h.ready == ready && !refused(h.id)) return h.id;
        for (const auto& h : hosts_)
            if (h.ready == ready && !refused(h.id)) return h.id;
    }
    return {};
}

std::string McpBridge::offer(Pending& p) {
    p.holder = choose_host(p);
    if (!p.holder.empty()) owner_ = p.holder;
    return p.event + (p.holder.empty() ? std::string(R"(,"hostId":null})") : R"(,"hostId":")" + p.holder + "\"}");
}

void McpBridge::offer_unheld(std::vector<std::string>& out) {
    for (auto& [id, p] : pending_)
        if (p.holder.empty() && !p.event.empty()) {
            auto text = offer(p);
            if (!p.holder.empty()) out.push_back(std::move(text));
        }
}

void McpBridge::send_events(const std::vector<std::string>& texts) {
    for (const auto& e : texts) {
        try {
            (void)emit_("mcp://call", e);
        } catch (...) {}
    }
}

void McpBridge::add_host(const std::string& host_id) {
    if (host_id.empty()) return;
    std::vector<std::string> again;
    {
        std::lock_guard l(pending_m_);
        if (std::none_of(hosts_.begin(), hosts_.end(), [&](const Host& h) { return h.id == host_id; }))
            hosts_.push_back(Host{host_id, false});
        // Calls that came while no page was there wait for this one.
        offer_unheld(again);
    }
    send_events(again);
}

void McpBridge::host_ready(const std::string& host_id) {
    std::vector<std::string> again;
    {
        std::lock_guard l(pending_m_);
        if (host_id.empty()) return;
        auto it = std::find_if(hosts_.begin(), hosts_.end(), [&](const Host& h) { return h.id == host_id; });
        // Released when its connection dropped, and back on a new one.
        if (it == hosts_.end()) it = hosts_.insert(hosts_.end(), Host{host_id, false});
        it->ready = true;
        offer_unheld(again);
    }
    send_events(again);
}

void McpBridge::return_call(const std::string& call_id, const std::string& host_id) {
    std::vector<std::string> again;
    {
        std::lock_guard l(pending_m_);
        auto it = pending_.find(call_id);
        if (it == pending_.end() || host_id.empty() || it->second.holder != host_id || it->second.started) return;
        auto& p = it->second;
        p.returned_by.push_back(host_id);
        if (owner_ == host_id) owner_.clear();
        auto text = offer(p);
        if (!p.holder.empty()) again.push_back(std::move(text));
    }
    log_write(LogLevel::Info, kLogTarget, "tool host " + host_id + " gave back call_id=" + call_id);
    send_events(again);
}

void McpBridge::mark_started(const std::string& call_id, const std::string& host_id) {
    std::lock_guard l(pending_m_);
    if (auto it = pending_.find(call_id); it != pending_.end() && !host_id.empty() && it->second.holder == host_id)
        it->second.started = true;
}

void McpBridge::set_abandon_hook(AbandonHook hook) {
    std::lock_guard l(pending_m_);
    abandon_hook_ = std::move(hook);
}

void McpBridge::release_host(const std::string& host_id) {
    if (host_id.empty()) return;
    std::vector<std::pair<std::string, Pending>> abandoned;
    std::vector<std::string> again;
    AbandonHook hook;
    {
        std::lock_guard l(pending_m_);
        hook = abandon_hook_;
        std::erase_if(hosts_, [&](const Host& h) { return h.id == host_id; });
        if (owner_ == host_id) owner_.clear();
        for (auto it = pending_.begin(); it != pending_.end();) {
            auto& p = it->second;
            if (p.holder != host_id) {
                ++it;
                continue;
            }
            if (p.started) {
                abandoned.emplace_back(it->first, std::move(p));
                it = pending_.erase(it);
                continue;
            }
            // Not begun: nothing was done, and the next page may carry it out.
            p.holder.clear();
            ++it;
        }
        offer_unheld(again);
    }
    for (auto& [id, p] : abandoned) {
        log_write(LogLevel::Warn, kLogTarget,
                  "tool host " + host_id + " went away while carrying out call_id=" + id + " (" + p.name + ")");
        // The gone page cannot stop what it started: the program does.
        if (hook) hook(id);
        settle(id, std::move(p), std::unexpected(std::string(abandoned_call_text())));
    }
    send_events(again);
}

void McpBridge::timer_loop() {
    std::unique_lock l(pending_m_);
    while (!stopping_) {
        if (deadlines_.empty()) {
            pending_cv_.wait(l);
            continue;
        }
        auto now = std::chrono::steady_clock::now();
        if (now < deadlines_.begin()->first) {
            pending_cv_.wait_until(l, deadlines_.begin()->first);
            continue;
        }
        auto first = deadlines_.begin();
        auto id = first->second;
        auto at = first->first;
        deadlines_.erase(first);
        auto it = pending_.find(id);
        // Answered already, or a stale deadline of an id reused never (uuids).
        if (it == pending_.end() || it->second.deadline != at) continue;
        Pending p = std::move(it->second);
        pending_.erase(it);
        l.unlock();
        log_write(LogLevel::Warn, kLogTarget,
                  "<- " + std::string(call_kind_display(p.kind)) + " " + p.name + " call_id=" + id +
                      " timed out after " + short_duration(p.limit));
        // The page drops a call nobody waits for, even one still queued.
        tell_page_to_drop(id, "timeout");
        p.done(std::unexpected(BridgeError{BridgeError::Kind::timeout, p.limit, {}}));
        l.lock();
    }
}

}  // namespace brevane_lib::infrastructure::mcp
