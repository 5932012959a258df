#include "infrastructure/mcp/transport.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "support/net/event_stream.hpp"
#include "support/runtime/app_state.hpp"
#include "support/text/ascii.hpp"
#include "support/text/utf8.hpp"

namespace brevane_lib::infrastructure::mcp {

namespace {

using Clock = std::chrono::steady_clock;

bool is_text(std::string_view v) {
    return std::all_of(v.begin(), v.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c <= 0x7E);
    });
}

using support::text::ascii_lower;

// The host part of a Host header ("[::1]:4630" gives "::1"), or none when
// the header is malformed.
std::optional<std::string> host_part(std::string_view h) {
    if (h.empty()) return std::nullopt;
    std::string_view host, port;
    if (h.front() == '[') {
        auto close = h.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = h.substr(1, close - 1);
        auto rest = h.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
        }
    } else {
        auto colon = h.rfind(':');
        if (colon != std::string_view::npos && h.find(':') != colon) {
            host = h;  // an unbracketed IPv6 address
        } else {
            host = h.substr(0, colon);
            if (colon != std::string_view::npos) port = h.substr(colon + 1);
        }
    }
    if (host.empty()) return std::nullopt;
    if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    if (std::any_of(host.begin(), host.end(), [](char c) {
            return c == ' ' || c == '/' || c == '@' || c == '?' || c == '#' || static_cast<unsigned char>(c) < 0x21;
        }))
        return std::nullopt;
    return ascii_lower(host);
}

net::Response plain(int status, std::string body) {
    return net::Response::text(status, std::move(body), "text/plain; charset=utf-8");
}

net::Response json_answer(int status, const Json& body) {
    return net::Response::text(status, body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

Json rpc_error(const Json& id, int code, std::string message) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::move(message)}}}};
}

Json rpc_response(const Json& id, const RpcResult& r) {
    if (!r) return rpc_error(id, r.error().code, r.error().message);
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", *r}};
}

bool accepts(std::string_view accept, std::string_view type) {
    return ascii_lower(accept).find(type) != std::string::npos;
}

}  // namespace

bool origin_allowed(std::optional<std::string_view> origin, std::uint16_t port) {
    if (!origin) return true;
    auto p = std::to_string(port);
    return net::iequals(*origin, "http://127.0.0.1:" + p) || net::iequals(*origin, "http://localhost:" + p);
}

net::Response unauthorized_response() {
    auto r = plain(401, "Unauthorized: missing or invalid Bearer token");
    r.set("WWW-Authenticate", "Bearer");
    return r;
}

std::optional<net::Response> mcp_request_guard(const net::Request& q, const TokenCell& cell, std::uint16_t port,
                                               const TransportSettings& settings) {
    if (q.has_header("Origin")) {
        auto origin = q.header("Origin");
        if (!is_text(origin) || !origin_allowed(origin, port))
            return plain(403, "Forbidden: Origin header is not allowed");
    }
    // Two tokens leave it to each reader which one counts: a proxy may pass
    // the first and check the second. Neither is taken.
    if (q.header_count("Authorization") > 1) return plain(400, "Bad Request: more than one Authorization header");
    // The value as sent: a token followed by white space is not the token.
    auto auth = q.has_header("Authorization") ? q.raw_header("Authorization") : std::string_view();
    auto token = cell.get();
    // The scheme's name is case-insensitive (RFC 7235), so "bearer" passes;
    // exactly one space follows it.
    bool ok = q.has_header("Authorization") && is_text(auth) && auth.size() >= 7 &&
              net::iequals(auth.substr(0, 7), "Bearer ") && auth.size() == token.size() + 7 && !token.empty();
    if (ok) {
        // Every byte is compared, so the time taken tells nothing of where a guess went wrong.
        unsigned char diff = 0;
        for (std::size_t i = 0; i < token.size(); ++i)
            diff |= static_cast<unsigned char>(auth[7 + i]) ^ static_cast<unsigned char>(token[i]);
        ok = diff == 0;
    }
    if (!ok) return unauthorized_response();
    // A page of another name that resolves to this machine (DNS rebinding)
    // sends its own name as the Host.
    if (!q.has_header("Host")) return plain(400, "Bad Request: missing Host header");
    // RFC 9112 has a request with two answered 400: each reader may take another.
    if (q.header_count("Host") > 1) return plain(400, "Bad Request: more than one Host header");
    auto host = q.header("Host");
    if (!support::text::is_valid_utf8(host)) return plain(400, "Bad Request: Invalid Host header encoding");
    auto name = host_part(host);
    if (!name) return plain(400, "Bad Request: Invalid Host header");
    if (*name != "localhost" && *name != "127.0.0.1" && *name != "::1")
        return plain(403, "Forbidden: Host header is not allowed");
    if (q.content_length && *q.content_length > settings.max_body)
        return plain(413, "Payload Too Large: request body exceeds " + std::to_string(settings.max_body) + " bytes");
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Sessions and streams.

struct Stream {
    std::string id;
    std::vector<std::pair<std::uint64_t, std::string>> log;  // seq, event text, kept for resumption
    std::uint64_t next_seq = 0;
    std::shared_ptr<net::EventStream> live;
    std::size_t outstanding = 0;  // answers still to come
    bool finished = false;
    Clock::time_point finished_at;
};

struct InFlight {
    std::string call_id;  // the bridge call, when the page carries it out
    std::shared_ptr<Stream> stream;
};

struct Session {
    std::string id;
    std::string protocol_version;
    bool initialized = false;
    bool ended = false;
    Clock::time_point created, last_activity;
    std::map<std::string, std::shared_ptr<Stream>> streams;
    std::shared_ptr<Stream> standalone;
    std::map<std::string, InFlight> in_flight;  // by the request id's JSON text
};

class McpService : public std::enable_shared_from_this<McpService> {
  public:
    McpService(McpHandler handler, TransportSettings settings)
        : handler_(std::move(handler)), settings_(settings), reaper_([this] { reap_loop(); }) {}
    ~McpService() {
        shutdown();
        {
            std::lock_guard l(m_);
            stopping_ = true;
        }
        cv_.notify_all();
        reaper_.join();
    }

    void serve(net::Request& q, const net::Reply& reply);
    void shutdown();
    std::size_t open_sessions() const {
        std::lock_guard l(m_);
        return sessions_.size();
    }

  private:
    void post(net::Request& q, const net::Reply& reply);
    void get(net::Request& q, const net::Reply& reply);
    void remove(net::Request& q, const net::Reply& reply);
    std::shared_ptr<Session> find(const net::Request& q, std::optional<net::Response>& refusal);
    std::string event_text(Stream& s, const std::string& data);
    void send_event(Stream& s, const std::string& data);
    void finish(Stream& s);
    void end_session(Session& s, std::vector<std::string>& calls);  // under m_
    void on_notification(Session& s, const Json& msg, std::vector<std::string>& cancels);
    void reap_loop();

    McpHandler handler_;
    TransportSettings settings_;
    // One lock for the session table and every session's streams: the work
    // under it is bookkeeping only, never a wait, an emission or a bridge call.
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::map<std::string, std::shared_ptr<Session>> sessions_;
    bool stopping_ = false;
    std::thread reaper_;
};

std::string McpService::event_text(Stream& s, const std::string& data) {
    auto seq = s.next_seq++;
    std::string out = "id: " + s.id + "." + std::to_string(seq) + "\n";
    if (data.empty()) {
        // The priming event: an id to resume from and the delay to wait.
        out += "retry: " + std::to_string(settings_.retry.count()) + "\ndata: \n\n";
    } else {
        out += "event: message\ndata: " + data + "\n\n";
    }
    s.log.emplace_back(seq, out);
    return out;
}

void McpService::send_event(Stream& s, const std::string& data) {
    auto text = event_text(s, data);
    if (s.live && !s.live->send(text)) s.live.reset();
}

void McpService::finish(Stream& s) {
    s.finished = true;
    s.finished_at = Clock::now();
    if (s.live) s.live->close();
    s.live.reset();
}

void McpService::end_session(Session& s, std::vector<std::string>& calls) {
    s.ended = true;
    for (auto& [key, f] : s.in_flight)
        if (!f.call_id.empty()) calls.push_back(f.call_id);
    s.in_flight.clear();
    for (auto& [id, st] : s.streams)
        if (st->live) {
            st->live->close();
            st->live.reset();
        }
    if (s.standalone && s.standalone->live) s.standalone->live->close();
}

void McpService::shutdown() {
    std::vector<std::string> calls;
    {
        std::lock_guard l(m_);
        for (auto& [id, s] : sessions_) end_session(*s, calls);
        sessions_.clear();
    }
    for (const auto& c : calls) handler_.bridge->cancel_call(c, "ended");
}

void McpService::reap_loop() {
    std::unique_lock l(m_);
    bool reaped = false;
    while (!stopping_) {
        auto now = Clock::now();
        auto next = now + std::chrono::seconds(1);
        std::vector<std::string> calls;
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            auto& s = *it->second;
            auto limit = s.initialized ? s.last_activity + settings_.idle_timeout : s.created + settings_.init_timeout;
            // A call under way keeps its session: its own time limit ends it.
            if (!s.in_flight.empty()) limit = std::max(limit, now + settings_.idle_timeout);
            if (now >= limit) {
                end_session(s, calls);
                it = sessions_.erase(it);
                reaped = true;
                continue;
            }
            next = std::min(next, limit);
            for (auto st = s.streams.begin(); st != s.streams.end();) {
                if (st->second->finished && now >= st->second->finished_at + settings_.resumable_for)
                    st = s.streams.erase(st);
                else
                    ++st;
            }
            ++it;
        }
        if (!calls.empty()) {
            l.unlock();
            for (const auto& c : calls) handler_.bridge->cancel_call(c, "ended");
            l.lock();
            continue;
        }
        if (reaped) {
            // The allocator keeps what thousands of abandoned sessions freed
            // unless asked to hand it back: without this the program stays
            // at its high-water mark long after the sessions are gone.
            l.unlock();
            ::malloc_trim(0);
            l.lock();
            reaped = false;
            continue;
        }
        cv_.wait_until(l, next);
    }
}

std::shared_ptr<Session> McpService::find(const net::Request& q, std::optional<net::Response>& refusal) {
    if (!q.has_header("Mcp-Session-Id")) {
        refusal = plain(400, "Bad Request: Session ID is required");
        return nullptr;
    }
    auto id = std::string(q.header("Mcp-Session-Id"));
    if (q.has_header("MCP-Protocol-Version")) {
        auto v = q.header("MCP-Protocol-Version");
        if (!known_protocol_version(v)) {
            refusal = plain(400, "Bad Request: Unsupported MCP-Protocol-Version: " + std::string(v));
            return nullptr;
        }
    }
    auto it = sessions_.find(id);
    if (it == sessions_.end() || it->second->ended) {
        refusal = plain(404, "Not Found: Session not found");
        return nullptr;
    }
    return it->second;
}

void McpService::serve(net::Request& q, const net::Reply& reply) {
    if (q.method == "POST") return post(q, reply);
    if (q.method == "GET") return get(q, reply);
    if (q.method == "DELETE") return remove(q, reply);
    auto r = plain(405, "Method Not Allowed");
    r.set("Allow", "GET, POST, DELETE");
    reply(std::move(r));
}

void McpService::on_notification(Session& s, const Json& msg, std::vector<std::string>& cancels) {
    auto method = msg["method"].get<std::string>();
    if (method == "notifications/initialized") {
        s.initialized = true;
    } else if (method == "notifications/cancelled") {
        auto params = msg.find("params");
        if (params == msg.end() || !params->is_object() || !params->contains("requestId")) return;
        auto key = (*params)["requestId"].dump();
        auto it = s.in_flight.find(key);
        if (it == s.in_flight.end()) return;
        // A cancelled request gets no answer. Its stream stays open (until
        // the client lets go or the session ends): a client that sees a
        // stream end without an answer reconnects to wait for it.
        if (!it->second.call_id.empty()) cancels.push_back(it->second.call_id);
        s.in_flight.erase(it);
    }
}

void McpService::post(net::Request& q, const net::Reply& reply) {
    auto accept = q.header("Accept");
    if (!accepts(accept, "application/json") || !accepts(accept, "text/event-stream"))
        return reply(plain(406, "Not Acceptable: Client must accept both application/json and text/event-stream"));
    if (!ascii_lower(q.header("Content-Type")).starts_with("application/json"))
        return reply(plain(415, "Unsupported Media Type: Content-Type must be application/json"));
    auto body = Json::parse(q.body, nullptr, false);
    if (body.is_discarded()) return reply(json_answer(400, rpc_error(nullptr, -32700, "Parse error")));
    bool batch = body.is_array();
    std::vector<Json> messages;
    if (batch)
        messages.assign(body.begin(), body.end());
    else
        messages.push_back(std::move(body));
    if (messages.empty()) return reply(json_answer(400, rpc_error(nullptr, kInvalidRequest, "empty batch")));

    std::vector<const Json*> requests;
    bool has_initialize = false;
    for (const auto& m : messages) {
        bool well_formed = m.is_object() && m.value("jsonrpc", Json()) == "2.0";
        bool has_method = well_formed && m.contains("method") && m["method"].is_string();
        bool has_id = well_formed && m.contains("id") && (m["id"].is_string() || m["id"].is_number_integer());
        bool is_response = well_formed && !has_method && has_id && (m.contains("result") || m.contains("error"));
        if (!has_method && !is_response)
            return reply(json_answer(400, rpc_error(m.is_object() && m.contains("id") ? m["id"] : Json(nullptr),
                                                    kInvalidRequest, "Invalid Request: not a JSON-RPC 2.0 message")));
        if (has_method && m.contains("id") && !has_id)
            return reply(json_answer(400, rpc_error(nullptr, kInvalidRequest, "Invalid Request: bad id")));
        if (has_method && has_id) {
            requests.push_back(&m);
            if (m["method"] == "initialize") has_initialize = true;
        }
    }

    if (has_initialize) {
        if (messages.size() != 1)
            return reply(json_answer(
                400, rpc_error(nullptr, kInvalidRequest, "Invalid Request: initialize must be sent on its own")));
        const auto& m = messages.front();
        auto params = m.contains("params") ? m["params"] : Json::object();
        Json info = handler_.mcp_server_info(
            params.is_object() && params.contains("protocolVersion") ? params["protocolVersion"] : Json());
        auto s = std::make_shared<Session>();
        s->id = support::runtime::new_id();
        s->protocol_version = info["protocolVersion"].get<std::string>();
        s->created = s->last_activity = Clock::now();
        {
            std::lock_guard l(m_);
            sessions_[s->id] = s;
        }
        cv_.notify_all();
        auto r = json_answer(200, rpc_response(m["id"], info));
        r.set("Mcp-Session-Id", s->id);
        return reply(std::move(r));
    }

    std::shared_ptr<Session> session;
    std::vector<std::string> cancels;
    {
        std::lock_guard l(m_);
        std::optional<net::Response> refusal;
        session = find(q, refusal);
        if (!session) return reply(std::move(*refusal));
        session->last_activity = Clock::now();
        if (!requests.empty()) session->initialized = true;
        for (const auto& m : messages)
            if (m.contains("method") && !m.contains("id")) on_notification(*session, m, cancels);
    }
    for (const auto& c : cancels) handler_.bridge->cancel_call(c, "cancelled");
    if (requests.empty()) {
        net::Response r;
        r.status = 202;
        return reply(std::move(r));
    }

    bool streamed = std::any_of(requests.begin(), requests.end(),
                                [](const Json* m) { return forwards_to_page((*m)["method"].get<std::string>()); });
    if (!streamed) {
        // Every answer comes at once: one JSON body.
        Json answers = Json::array();
        for (const Json* m : requests) {
            auto params = m->contains("params") ? (*m)["params"] : Json::object();
            handler_.handle((*m)["method"].get<std::string>(), params,
                            [&](RpcResult r) { answers.push_back(rpc_response((*m)["id"], r)); });
        }
        auto r = json_answer(200, batch ? answers : answers.front());
        r.set("Mcp-Session-Id", session->id);
        return reply(std::move(r));
    }

    auto stream = std::make_shared<Stream>();
    stream->id = support::runtime::new_id();
    stream->live = std::make_shared<net::EventStream>(8ull * 1024 * 1024);
    stream->outstanding = requests.size();
    {
        std::lock_guard l(m_);
        send_event(*stream, "");
        session->streams[stream->id] = stream;
        for (const Json* m : requests) session->in_flight[(*m)["id"].dump()] = InFlight{{}, stream};
    }
    net::Response r;
    r.status = 200;
    r.set("Content-Type", "text/event-stream");
    r.set("Cache-Control", "no-cache");
    r.set("Mcp-Session-Id", session->id);
    r.events = stream->live;
    // The stream ends with its answers: the client's connection stays for
    // its next request rather than a new one for every call.
    r.events_keep_alive = true;
    reply(std::move(r));

    std::weak_ptr<McpService> weak = weak_from_this();
    for (const Json* m : requests) {
        auto key = (*m)["id"].dump();
        auto id = (*m)["id"];
        auto params = m->contains("params") ? (*m)["params"] : Json::object();
        auto answered = std::make_shared<std::atomic<bool>>(false);
        auto call_id = handler_.handle(
            (*m)["method"].get<std::string>(), params, [weak, session, stream, key, id, answered](RpcResult r) {
                answered->store(true);
                auto self = weak.lock();
                if (!self) return;
                std::lock_guard l(self->m_);
                auto it = session->in_flight.find(key);
                // Cancelled, or its session ended: nobody waits for it.
                if (it == session->in_flight.end() || it->second.stream != stream) return;
                session->in_flight.erase(it);
                session->last_activity = Clock::now();
                self->send_event(*stream, rpc_response(id, r).dump(-1, ' ', false, Json::error_handler_t::replace));
                if (stream->outstanding > 0 && --stream->outstanding == 0) self->finish(*stream);
            });
        if (call_id && !answered->load()) {
            bool withdrawn = false;
            {
                std::lock_guard l(m_);
                auto it = session->in_flight.find(key);
                if (it != session->in_flight.end() && it->second.stream == stream)
                    it->second.call_id = *call_id;
                else
                    withdrawn = true;
            }
            // Cancelled (or its session ended) while the call was being sent.
            if (withdrawn) handler_.bridge->cancel_call(*call_id, "cancelled");
        }
    }
}

void McpService::get(net::Request& q, const net::Reply& reply) {
    if (!accepts(q.header("Accept"), "text/event-stream"))
        return reply(plain(406, "Not Acceptable: Client must accept text/event-stream"));
    std::lock_guard l(m_);
    std::optional<net::Response> refusal;
    auto session = find(q, refusal);
    if (!session) return reply(std::move(*refusal));
    session->last_activity = Clock::now();
    auto live = std::make_shared<net::EventStream>(8ull * 1024 * 1024);
    net::Response r;
    r.status = 200;
    r.set("Content-Type", "text/event-stream");
    r.set("Cache-Control", "no-cache");
    r.set("Mcp-Session-Id", session->id);
    r.events = live;

    if (q.has_header("Last-Event-ID")) {
        auto last = std::string(q.header("Last-Event-ID"));
        auto dot = last.rfind('.');
        auto sid = last.substr(0, dot == std::string::npos ? 0 : dot);
        std::uint64_t seq = 0;
        auto digits = dot == std::string::npos ? std::string() : last.substr(dot + 1);
        bool number =
            !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (number) seq = std::stoull(digits);
        std::shared_ptr<Stream> stream;
        if (number) {
            if (auto it = session->streams.find(sid); it != session->streams.end()) stream = it->second;
            if (!stream && session->standalone && session->standalone->id == sid) stream = session->standalone;
        }
        if (!stream) return reply(plain(404, "Not Found: Stream not found"));
        // What the reader missed, then whatever is still to come.
        for (const auto& [n, text] : stream->log)
            if (n > seq) live->send(text);
        if (stream->finished) {
            live->close();
        } else {
            if (stream->live) stream->live->close();
            stream->live = live;
        }
        return reply(std::move(r));
    }
    if (session->standalone && session->standalone->live && !session->standalone->live->closed())
        return reply(plain(409, "Conflict: Only one SSE stream is allowed per session"));
    auto stream = std::make_shared<Stream>();
    stream->id = support::runtime::new_id();
    stream->live = live;
    session->standalone = stream;
    send_event(*stream, "");
    reply(std::move(r));
}

void McpService::remove(net::Request& q, const net::Reply& reply) {
    std::vector<std::string> calls;
    {
        std::lock_guard l(m_);
        std::optional<net::Response> refusal;
        auto session = find(q, refusal);
        if (!session) return reply(std::move(*refusal));
        end_session(*session, calls);
        sessions_.erase(session->id);
    }
    for (const auto& c : calls) handler_.bridge->cancel_call(c, "ended");
    reply(plain(200, ""));
}

void McpRouter::shutdown() const {
    if (service) service->shutdown();
}

std::size_t McpRouter::open_sessions() const { return service ? service->open_sessions() : 0; }

McpRouter build_mcp_router(McpHandler handler, std::shared_ptr<TokenCell> token, std::uint16_t port,
                           TransportSettings settings) {
    McpRouter out;
    out.service = std::make_shared<McpService>(std::move(handler), settings);
    auto router = std::make_shared<net::Router>();
    std::weak_ptr<McpService> service = out.service;
    router->add("", "/mcp", [service](net::Request& q, net::Reply reply) {
        if (auto s = service.lock())
            s->serve(q, reply);
        else
            reply(plain(503, "Service Unavailable"));
    });
    out.handler = [router](net::Request& q, net::Reply reply) { (*router)(q, std::move(reply)); };
    out.head_check = [token, port, settings](const net::Request& q) {
        net::HeadVerdict v;
        if (auto refuse = mcp_request_guard(q, *token, port, settings))
            v.refuse = std::move(*refuse);
        else
            v.trusted = true;
        return v;
    };
    out.limits.max_body = settings.max_body;
    out.limits.max_connections = settings.max_connections;
    out.limits.event_keepalive = settings.keepalive;
    // A tool call's stream may wait long for its answer; only keep-alives flow meanwhile.
    out.limits.idle_timeout = std::chrono::seconds(60);
    return out;
}

}  // namespace brevane_lib::infrastructure::mcp
