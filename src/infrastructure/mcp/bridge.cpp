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
    std::unique_lock l(reg_m_);
    registration_ = std::move(registration);
}

std::optional<Registration> McpBridge::registration_snapshot() const {
    std::shared_lock l(reg_m_);
    return registration_;
}

std::size_t McpBridge::registered_tools() const {
    std::shared_lock l(reg_m_);
    return registration_ ? registration_->tools.size() : 0;
}

std::string McpBridge::forward_call(McpCallKind kind, std::string name, Json arguments, std::optional<Duration> limit,
                                    CallDone done) {
    bool ready;
    {
        std::shared_lock l(reg_m_);
        ready = registration_.has_value();
    }
    if (!ready) {
        log_write(LogLevel::Warn, kLogTarget,
                  "call to " + name + " (" + std::string(call_kind_display(kind)) + ") rejected: no registration yet");
        done(std::unexpected(BridgeError{BridgeError::Kind::not_ready, {}, {}}));
        return {};
    }
    auto settled = settle_limit(limit);
    auto id = support::runtime::new_id();
    auto display = std::string(call_kind_display(kind));
    if (platform::log_enabled(LogLevel::Debug))
        log_write(LogLevel::Debug, kLogTarget,
                  "-> " + display + " " + name + " call_id=" + id + " args=" + log_args_text(arguments));
    OrderedJson payload;
    payload["callId"] = id;
    payload["kind"] = std::string(call_kind_json(kind));
    payload["name"] = name;
    payload["arguments"] = OrderedJson::parse(arguments.dump());
    {
        std::lock_guard l(pending_m_);
        // The time limit counts from the emission; the entry is in the table
        // before the page can see the call.
        Pending p{std::move(done), kind, name, settled, {}};
        p.event = payload;
        pending_.emplace(id, std::move(p));
    }
    std::expected<void, std::string> sent;
    try {
        sent = emit_("mcp://call", payload);
    } catch (const std::exception& e) {
        sent = std::unexpected(std::string(e.what()));
    }
    if (!sent) {
        CallDone failed;
        {
            std::lock_guard l(pending_m_);
            if (auto it = pending_.find(id); it != pending_.end()) {
                failed = std::move(it->second.done);
                for (auto& [host, reply] : it->second.waiting_claims) reply(false);
                pending_.erase(it);
            }
        }
        log_write(LogLevel::Error, kLogTarget, "emit failed for call_id=" + id + ": " + sent.error());
        if (failed) failed(std::unexpected(BridgeError{BridgeError::Kind::emit_failed, {}, sent.error()}));
        return id;
    }
    {
        std::lock_guard l(pending_m_);
        if (auto it = pending_.find(id); it != pending_.end()) {
            it->second.deadline = std::chrono::steady_clock::now() + settled;
            deadlines_.emplace(it->second.deadline, id);
        }
    }
    pending_cv_.notify_all();
    return id;
}

void McpBridge::tell_page_to_drop(const std::string& call_id, std::string_view reason) {
    OrderedJson payload;
    payload["callId"] = call_id;
    payload["reason"] = std::string(reason);
    try {
        (void)emit_("mcp://cancel", payload);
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
    for (auto& [host, reply] : p->waiting_claims) reply(false);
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

bool McpBridge::answer_as_host(const std::string& call_id, const std::string& host_id, UiAnswer answer) {
    if (host_id.empty()) return false;
    std::optional<Pending> p;
    Replies out;
    {
        std::lock_guard l(pending_m_);
        auto it = pending_.find(call_id);
        if (it == pending_.end()) return false;
        auto& call = it->second;
        if (call.claimed_by ? *call.claimed_by != host_id : !(owner_.empty() || owner_ == host_id)) return false;
        if (!call.claimed_by) grant(call, host_id, out);
        p = std::move(call);
        pending_.erase(it);
    }
    for (auto& [r, granted] : out) r(granted);
    settle(call_id, std::move(*p), std::move(answer));
    return true;
}

void McpBridge::settle(const std::string& call_id, Pending p, UiAnswer answer) {
    for (auto& [host, reply] : p.waiting_claims) reply(false);
    auto head = "<- " + std::string(call_kind_display(p.kind)) + " " + p.name + " call_id=" + call_id;
    if (answer) {
        log_write(LogLevel::Debug, kLogTarget, head + " ok");
        p.done(std::move(*answer));
    } else {
        log_write(LogLevel::Warn, kLogTarget, head + " error: " + answer.error());
        p.done(std::unexpected(BridgeError{BridgeError::Kind::ui_error, {}, answer.error()}));
    }
}

std::size_t McpBridge::pending_calls() const {
    std::lock_guard l(pending_m_);
    return pending_.size();
}

void McpBridge::grant(Pending& p, const std::string& host, Replies& out) {
    p.claimed_by = host;
    owner_ = host;
    for (auto& [h, reply] : p.waiting_claims) out.emplace_back(std::move(reply), h == host);
    p.waiting_claims.clear();
}

void McpBridge::refuse_waiting(Pending& p, Replies& out) {
    for (auto& [h, reply] : p.waiting_claims) out.emplace_back(std::move(reply), false);
    p.waiting_claims.clear();
}

void McpBridge::claim_call(const std::string& call_id, const std::string& host_id, ClaimReply reply) {
    Replies out;
    {
        std::lock_guard l(pending_m_);
        auto it = pending_.find(call_id);
        if (it == pending_.end() || host_id.empty()) {
            out.emplace_back(std::move(reply), false);
        } else if (auto& p = it->second; p.claimed_by) {
            out.emplace_back(std::move(reply), *p.claimed_by == host_id);
        } else if (owner_.empty() || owner_ == host_id) {
            p.waiting_claims.emplace_back(host_id, std::move(reply));
            grant(p, host_id, out);
        } else {
            p.waiting_claims.emplace_back(host_id, std::move(reply));
            if (p.waiting_claims.size() == 1)
                takeovers_.emplace(std::chrono::steady_clock::now() + takeover_wait_, call_id);
        }
    }
    pending_cv_.notify_all();
    for (auto& [r, granted] : out) r(granted);
}

void McpBridge::adopt_owner(const std::string& host_id) {
    std::lock_guard l(pending_m_);
    if (owner_.empty()) owner_ = host_id;
}

void McpBridge::resend_unclaimed() {
    std::vector<OrderedJson> events;
    {
        std::lock_guard l(pending_m_);
        for (const auto& [id, p] : pending_)
            if (!p.claimed_by && !p.event.is_null()) events.push_back(p.event);
    }
    for (const auto& e : events) {
        try {
            (void)emit_("mcp://call", e);
        } catch (...) {}
    }
}

void McpBridge::mark_started(const std::string& call_id, const std::string& host_id) {
    std::lock_guard l(pending_m_);
    if (auto it = pending_.find(call_id); it != pending_.end() && it->second.claimed_by == host_id)
        it->second.started = true;
}

void McpBridge::set_abandon_hook(AbandonHook hook) {
    std::lock_guard l(pending_m_);
    abandon_hook_ = std::move(hook);
}

void McpBridge::release_host(const std::string& host_id) {
    if (host_id.empty()) return;
    Replies out;
    std::vector<std::pair<std::string, Pending>> abandoned;
    std::vector<OrderedJson> again;
    AbandonHook hook;
    {
        std::lock_guard l(pending_m_);
        hook = abandon_hook_;
        for (auto it = pending_.begin(); it != pending_.end();) {
            auto& p = it->second;
            if (p.claimed_by != host_id) {
                ++it;
                continue;
            }
            if (p.started) {
                abandoned.emplace_back(it->first, std::move(p));
                it = pending_.erase(it);
                continue;
            }
            // Not begun: nothing was done, and the next page may claim it.
            p.claimed_by.reset();
            if (!p.event.is_null()) again.push_back(p.event);
            ++it;
        }
        if (owner_ == host_id) {
            owner_.clear();
            // Calls the others already asked for go to the first of them.
            for (auto& [id, p] : pending_)
                if (!p.claimed_by && !p.waiting_claims.empty()) {
                    if (owner_.empty()) owner_ = p.waiting_claims.front().first;
                    auto it = std::find_if(p.waiting_claims.begin(), p.waiting_claims.end(),
                                           [&](const auto& w) { return w.first == owner_; });
                    if (it != p.waiting_claims.end()) grant(p, owner_, out);
                }
        }
    }
    for (auto& [r, granted] : out) r(granted);
    for (auto& [id, p] : abandoned) {
        log_write(LogLevel::Warn, kLogTarget,
                  "tool host " + host_id + " went away while carrying out call_id=" + id + " (" + p.name + ")");
        // The gone page cannot stop what it started: the program does.
        if (hook) hook(id);
        settle(id, std::move(p), std::unexpected(std::string(abandoned_call_text())));
    }
    for (const auto& e : again) {
        try {
            (void)emit_("mcp://call", e);
        } catch (...) {}
    }
}

void McpBridge::set_takeover_wait(Duration d) {
    std::lock_guard l(pending_m_);
    takeover_wait_ = d;
}

void McpBridge::timer_loop() {
    std::unique_lock l(pending_m_);
    while (!stopping_) {
        auto now = std::chrono::steady_clock::now();
        if (!takeovers_.empty() && now >= takeovers_.begin()->first) {
            auto id = takeovers_.begin()->second;
            takeovers_.erase(takeovers_.begin());
            auto it = pending_.find(id);
            if (it == pending_.end() || it->second.claimed_by || it->second.waiting_claims.empty()) continue;
            Replies out;
            auto from = owner_;
            auto to = it->second.waiting_claims.front().first;
            grant(it->second, to, out);
            l.unlock();
            log_write(LogLevel::Warn, kLogTarget,
                      "tool host " + from + " did not claim call_id=" + id + "; host " + to + " takes over");
            for (auto& [r, granted] : out) r(granted);
            l.lock();
            continue;
        }
        if (deadlines_.empty() && takeovers_.empty()) {
            pending_cv_.wait(l);
            continue;
        }
        auto next = std::chrono::steady_clock::time_point::max();
        if (!deadlines_.empty()) next = deadlines_.begin()->first;
        if (!takeovers_.empty()) next = std::min(next, takeovers_.begin()->first);
        if (deadlines_.empty() || now < deadlines_.begin()->first) {
            pending_cv_.wait_until(l, next);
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
        for (auto& [host, reply] : p.waiting_claims) reply(false);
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
