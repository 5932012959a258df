#include "plan/http_step.hpp"

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace brevane_meter::plan {

using nlohmann::json;

namespace {

// Bytes of body kept for a step whose checks, extractors or scripts read it
// and that sets no limit of its own.
constexpr int64_t kDefaultBodyLimit = int64_t{1} << 20;

bool same_name(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

bool unsafe(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string random_boundary() {
    std::random_device rd;
    std::mt19937_64 g(rd());
    char buf[40];
    std::snprintf(buf, sizeof buf, "brevane-meter-%016llx", static_cast<unsigned long long>(g()));
    return buf;
}

// A form-data field name, with the quote and line breaks escaped as browsers do.
void append_field_name(std::string& out, const std::string& name) {
    for (char c : name) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
}

json substitute_strings(const json& v, const Lookup& vars) {
    if (v.is_string()) return Template(v.get<std::string>()).render(vars);
    if (v.is_array() || v.is_object()) {
        json out = v;
        for (auto& [k, item] : out.items()) item = substitute_strings(item, vars);
        return out;
    }
    return v;
}

// Reuses the strings of `h` so that a warm user renders without allocating.
void set_header(std::vector<httpfile::Header>& hs, size_t& n, const auto& fill_key, const auto& fill_value) {
    if (hs.size() <= n) hs.resize(n + 1);
    hs[n].key.clear();
    hs[n].value.clear();
    fill_key(hs[n].key);
    fill_value(hs[n].value);
    ++n;
}

// name=value pairs, URL-encoded and joined by "&"; `first` (when not 0) goes before the first pair.
template <class Pairs, class Vars>
void append_form(std::string& out, char first, const Pairs& pairs, const Vars& vars) {
    thread_local std::string scratch;
    bool start = true;
    for (const auto& p : pairs) {
        if (start) {
            if (first) out += first;
            start = false;
        } else {
            out += '&';
        }
        scratch.clear();
        p.name.render_to(scratch, vars);
        append_url_encoded(out, scratch);
        out += '=';
        scratch.clear();
        p.value.render_to(scratch, vars);
        append_url_encoded(out, scratch);
    }
}
}  // namespace

HttpStepPlan HttpStepPlan::compile(const Step& step, const Plan& plan, const ThreadGroup& group,
                                   const std::string& base_dir) {
    HttpStepPlan out;
    out.step = &step;
    static const HttpStep none;
    const HttpStep& h = step.http ? *step.http : none;
    if (!step.http) out.problem = "the step has no http settings";
    const Defaults& d = plan.defaults;
    const Transport t = group.transport.value_or(Transport{});

    out.method_ = upper(h.method.empty() ? "GET" : h.method);
    out.url_ = Template(h.url);
    for (auto& q : h.query) out.query_.push_back({Template(q.name), Template(q.value)});

    auto step_has = [&](const char* name) {
        for (auto& p : h.headers)
            if (same_name(p.name, name)) return true;
        return false;
    };
    const bool with_auth = h.auth && !h.auth->type.empty() && h.auth->type != "none";
    for (auto& p : d.headers) {
        if (step_has(p.name.c_str())) continue;  // the step's own header wins
        if (with_auth && same_name(p.name, "Authorization")) continue;
        out.headers_.push_back({Template(p.name), Template(p.value)});
    }
    if (!d.user_agent.empty() && !step_has("User-Agent")) {
        bool in_defaults = false;
        for (auto& p : d.headers) in_defaults = in_defaults || same_name(p.name, "User-Agent");
        if (!in_defaults) out.headers_.push_back({Template("User-Agent"), Template(d.user_agent)});
    }
    for (auto& p : h.headers) out.headers_.push_back({Template(p.name), Template(p.value)});
    auto has_header = [&](const char* name) {
        for (auto& nv : out.headers_)
            if (same_name(nv.name.source(), name)) return true;
        return false;
    };

    std::string content_type;
    if (h.body) {
        const Body& b = *h.body;
        const std::string& type = b.type;
        if (type.empty() || type == "raw" || type == "json") {
            out.body_kind_ = BodyKind::Text;
            out.content_ = Template(b.content);
            content_type = !b.content_type.empty() ? b.content_type : type == "json" ? "application/json" : "";
        } else if (type == "urlencoded") {
            out.body_kind_ = BodyKind::UrlEncoded;
            content_type = b.content_type.empty() ? "application/x-www-form-urlencoded" : b.content_type;
        } else if (type == "form") {
            out.body_kind_ = BodyKind::Form;
            out.boundary_ = random_boundary();
            content_type = "multipart/form-data; boundary=" + out.boundary_;
        } else if (type == "file") {
            out.body_kind_ = BodyKind::File;
            std::filesystem::path p(b.file);
            if (p.is_relative() && !base_dir.empty()) p = std::filesystem::path(base_dir) / p;
            std::ifstream in(p, std::ios::binary);
            if (b.file.empty())
                out.problem = "the file body names no file";
            else if (!in)
                out.problem = "cannot read body file " + p.string() + ": " + std::strerror(errno);
            else {
                std::stringstream ss;
                ss << in.rdbuf();
                out.file_body_ = ss.str();
            }
            content_type = b.content_type.empty() ? "application/octet-stream" : b.content_type;
        } else if (type == "graphql") {
            out.body_kind_ = BodyKind::GraphQl;
            out.gql_query_ = Template(b.query);
            out.gql_variables_ = b.variables;
            content_type = "application/json";
        } else if (type == "grpc") {
            out.body_kind_ = BodyKind::Grpc;
            out.method_ = "POST";
            out.grpc_service_ = Template(b.service);
            out.grpc_method_ = Template(b.method);
            out.content_ = Template(b.content.empty() ? "{}" : b.content);
            content_type = "application/grpc-web+json";
            if (!has_header("X-Grpc-Web")) out.headers_.push_back({Template("X-Grpc-Web"), Template("1")});
        } else {
            out.problem = "unknown body type " + json(type).dump();
        }
        for (auto& f : b.fields) out.fields_.push_back({Template(f.name), Template(f.value)});
    }
    if (!content_type.empty() && !has_header("Content-Type"))
        out.headers_.push_back({Template("Content-Type"), Template(content_type)});

    if (with_auth) {
        const Auth& a = *h.auth;
        if (a.type == "bearer")
            out.auth_ = AuthKind::Bearer, out.token_ = Template(a.token);
        else if (a.type == "basic")
            out.auth_ = AuthKind::Basic, out.user_ = Template(a.username), out.password_ = Template(a.password);
        else if (a.type == "brevane")
            out.auth_ = AuthKind::Account;
        else
            out.problem = "unknown auth type " + json(a.type).dump();
    }

    out.timeout_ = h.timeout.value_or(t.timeout.value_or(d.timeout.value_or(std::chrono::nanoseconds(0))));
    if (out.timeout_.count() < 0) out.timeout_ = std::chrono::nanoseconds(0);
    out.follow_ = h.follow_redirects.value_or(d.follow_redirects.value_or(true));
    out.cookie_jar_ = d.cookie_jar.value_or(false);
    out.keep_alive_ = t.keep_alive.value_or(d.keep_alive.value_or(true));

    auto success = StatusSet::parse(h.success_status);
    if (success)
        out.success_ = *success;
    else
        out.problem = success.error();
    out.check_assertions_ = h.fail_on_assertion.value_or(true);
    if (out.check_assertions_) {
        auto a = Assertions::compile(step.assertions);
        if (a)
            out.assertions_ = std::move(*a);
        else
            out.problem = a.error();
    }
    auto e = Extractors::compile(step.extractors);
    if (e)
        out.extractors_ = std::move(*e);
    else
        out.problem = e.error();

    const bool script = !step.post_script.empty();
    out.want_head_ = out.assertions_.needs_head() || out.extractors_.needs_head() || script;
    const bool want_body =
        out.assertions_.needs_body() || out.extractors_.needs_body() || script || h.capture_body.value_or(false);
    const int64_t limit = h.max_body_bytes.value_or(d.max_body_bytes.value_or(0));
    out.body_limit_ = want_body ? (limit > 0 ? limit : kDefaultBodyLimit) : 0;
    return out;
}

std::optional<std::string> HttpStepPlan::render(engine::StepRequest& req, const Lookup& vars,
                                                const std::string& account_token) const {
    req.method = method_;
    req.url.clear();
    url_.render_to(req.url, vars);
    if (body_kind_ == BodyKind::Grpc) {
        // Only the scheme and host are kept; the path names the service and method.
        const size_t scheme = req.url.find("://");
        const size_t path = req.url.find_first_of("/?#", scheme == std::string::npos ? 0 : scheme + 3);
        if (path != std::string::npos) req.url.resize(path);
        req.url += '/';
        grpc_service_.render_to(req.url, vars);
        req.url += '/';
        grpc_method_.render_to(req.url, vars);
    }
    if (!query_.empty()) {
        append_form(req.url, req.url.find('?') == std::string::npos ? '?' : '&', query_, vars);
    }
    if (unsafe(req.url)) return "the URL holds a line break or NUL after substitution";

    size_t n = 0;
    for (const auto& h : headers_) {
        set_header(
            req.headers, n, [&](std::string& k) { h.name.render_to(k, vars); },
            [&](std::string& v) { h.value.render_to(v, vars); });
        if (httpfile::trim(req.headers[n - 1].key).empty()) --n;  // a header whose name came out empty is left out
    }
    switch (auth_) {
        case AuthKind::None: break;
        case AuthKind::Bearer:
            set_header(
                req.headers, n, [](std::string& k) { k = "Authorization"; },
                [&](std::string& v) { v = "Bearer ", token_.render_to(v, vars); });
            break;
        case AuthKind::Basic: {
            std::string pair = user_.render(vars) + ":" + password_.render(vars);
            set_header(
                req.headers, n, [](std::string& k) { k = "Authorization"; },
                [&](std::string& v) { v = "Basic " + base64(pair); });
            break;
        }
        case AuthKind::Account:
            if (!account_token.empty())
                set_header(
                    req.headers, n, [](std::string& k) { k = "Authorization"; },
                    [&](std::string& v) { v = "Bearer " + account_token; });
            break;
    }
    req.headers.resize(n);
    for (const auto& h : req.headers)
        if (unsafe(h.key) || unsafe(h.value))
            return "header " + json(h.key.substr(0, h.key.find_first_of(std::string("\r\n\0", 3)))).dump() +
                   " holds a line break or NUL after substitution";

    req.body.clear();
    switch (body_kind_) {
        case BodyKind::None: break;
        case BodyKind::Text: content_.render_to(req.body, vars); break;
        case BodyKind::UrlEncoded: {
            append_form(req.body, 0, fields_, vars);
            break;
        }
        case BodyKind::Form:
            for (const auto& f : fields_) {
                req.body += "--" + boundary_ + "\r\nContent-Disposition: form-data; name=\"";
                append_field_name(req.body, f.name.render(vars));
                req.body += "\"\r\n\r\n";
                f.value.render_to(req.body, vars);
                req.body += "\r\n";
            }
            req.body += "--" + boundary_ + "--\r\n";
            break;
        case BodyKind::File: req.body = file_body_; break;
        case BodyKind::GraphQl: {
            json g{{"query", gql_query_.render(vars)}};
            if (!gql_variables_.is_null()) g["variables"] = substitute_strings(gql_variables_, vars);
            req.body = g.dump();
            break;
        }
        case BodyKind::Grpc: {
            // gRPC-web framing: a flag byte (0: not compressed), the length big-endian, the message.
            const std::string msg = content_.render(vars);
            const auto len = static_cast<uint32_t>(msg.size());
            req.body += '\0';
            for (int shift = 24; shift >= 0; shift -= 8) req.body += static_cast<char>((len >> shift) & 0xFF);
            req.body += msg;
            break;
        }
    }
    req.timeout = timeout_;
    req.follow_redirects = follow_;
    req.want_head = want_head_;
    req.body_limit = body_limit_;
    req.cookie_jar = cookie_jar_;
    req.keep_alive = keep_alive_;
    return std::nullopt;
}

std::optional<std::string> HttpStepPlan::judge(const engine::StepResponse& r, const Lookup& vars,
                                               const std::function<void(const std::string&, std::string)>& set) const {
    if (r.transport_error) return r.timeout ? "timed out" : r.error.empty() ? "transport error" : r.error;
    const httpfile::ResponseView view{r.status, r.head, r.body, r.latency_ns, r.bytes};
    const Answer answer(view);
    std::optional<std::string> why;
    if (!success_.contains(r.status)) why = "status " + std::to_string(r.status);
    if (!why && check_assertions_)
        if (auto f = assertions_.failure(answer, vars)) why = "assertion failed: " + *f;
    if (auto missing = extractors_.apply(answer, set); missing && !why)
        why = "extractor of " + *missing + " found nothing";
    return why;
}

}  // namespace brevane_meter::plan
