#include "infrastructure/mcp/protocol.hpp"

#include <algorithm>

namespace brevane_lib::infrastructure::mcp {

const std::vector<std::string>& known_protocol_versions() {
    static const std::vector<std::string> v = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"};
    return v;
}

bool known_protocol_version(std::string_view v) {
    const auto& all = known_protocol_versions();
    return std::find(all.begin(), all.end(), v) != all.end();
}

std::string negotiate_protocol_version(const Json& requested) {
    if (requested.is_string()) {
        const auto& all = known_protocol_versions();
        auto r = requested.get<std::string>();
        // The newest version is only spoken when the client settles on it later.
        if (std::find(all.begin(), all.end() - 1, r) != all.end() - 1) return r;
    }
    return std::string(kDefaultProtocolVersion);
}

namespace {

void put_opt(Json& out, const char* key, const std::optional<std::string>& v) {
    if (v) out[key] = *v;
}

// Clients check that a tool's input schema is an object schema: one that is
// missing, not an object, or of another type becomes the plain object schema.
Json object_schema(const Json& schema) {
    if (!schema.is_object()) return Json{{"type", "object"}};
    if (!schema.contains("type")) {
        Json s = schema;
        s["type"] = "object";
        return s;
    }
    if (schema["type"] != "object") return Json{{"type", "object"}};
    return schema;
}

const Json* member(const Json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

std::vector<std::string_view> split_slash(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        auto p = s.find('/', start);
        out.push_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
        if (p == std::string_view::npos) break;
        start = p + 1;
    }
    return out;
}

}  // namespace

Json tool_from_spec(const ToolSpec& t) {
    Json out = Json::object();
    out["name"] = t.name;
    put_opt(out, "description", t.description);
    out["inputSchema"] = object_schema(t.input_schema);
    out["annotations"] = Json{{"readOnlyHint", t.read_only},
                              {"destructiveHint", t.destructive},
                              {"idempotentHint", t.idempotent},
                              {"openWorldHint", false}};
    return out;
}

Json resource_from_spec(const ResourceSpec& r) {
    Json out{{"uri", r.uri}, {"name", r.name}};
    put_opt(out, "description", r.description);
    put_opt(out, "mimeType", r.mime_type);
    return out;
}

Json resource_template_from_spec(const ResourceTemplateSpec& r) {
    Json out{{"uriTemplate", r.uri_template}, {"name", r.name}};
    put_opt(out, "description", r.description);
    put_opt(out, "mimeType", r.mime_type);
    return out;
}

Json prompt_from_spec(const PromptSpec& p) {
    Json out{{"name", p.name}};
    put_opt(out, "description", p.description);
    if (p.arguments) {
        Json args = Json::array();
        for (const auto& a : *p.arguments) {
            Json e{{"name", a.name}};
            put_opt(e, "description", a.description);
            if (a.required) e["required"] = *a.required;
            args.push_back(std::move(e));
        }
        out["arguments"] = std::move(args);
    }
    return out;
}

Json tool_result_json(const Json& answer) {
    Json content = Json::array();
    if (auto c = member(answer, "content"); c && c->is_array())
        for (const auto& e : *c)
            if (auto t = member(e, "text"); t && t->is_string()) content.push_back({{"type", "text"}, {"text", *t}});
    Json out{{"content", std::move(content)}};
    if (auto s = member(answer, "structuredContent"); s && !s->is_null()) out["structuredContent"] = *s;
    auto e = member(answer, "isError");
    out["isError"] = e && e->is_boolean() ? e->get<bool>() : false;
    return out;
}

std::optional<Json> prompt_message_json(const Json& element) {
    auto role = member(element, "role");
    if (!role || !role->is_string()) return std::nullopt;
    const Json* text = nullptr;
    if (auto c = member(element, "content"); c)
        if (auto t = member(*c, "text"); t && t->is_string()) text = t;
    if (!text)
        if (auto t = member(element, "text"); t && t->is_string()) text = t;
    if (!text) return std::nullopt;
    return Json{{"role", *role == "assistant" ? "assistant" : "user"},
                {"content", {{"type", "text"}, {"text", *text}}}};
}

std::optional<std::map<std::string, std::string>> match_uri_template(std::string_view tpl, std::string_view uri) {
    auto t = split_slash(tpl);
    auto u = split_slash(uri);
    if (t.size() != u.size()) return std::nullopt;
    std::map<std::string, std::string> vars;
    for (std::size_t i = 0; i < t.size(); ++i) {
        auto piece = t[i];
        if (piece.size() >= 2 && piece.front() == '{' && piece.back() == '}') {
            if (u[i].empty()) return std::nullopt;
            vars[std::string(piece.substr(1, piece.size() - 2))] = std::string(u[i]);
        } else if (piece != u[i]) {
            return std::nullopt;
        }
    }
    return vars;
}

bool forwards_to_page(std::string_view method) {
    return method == "tools/call" || method == "resources/read" || method == "prompts/get";
}

Json McpHandler::mcp_server_info(const Json& requested) const {
    Json out = Json::object();
    out["protocolVersion"] = negotiate_protocol_version(requested);
    out["capabilities"] = Json{{"tools", Json::object()}, {"resources", Json::object()}, {"prompts", Json::object()}};
    out["serverInfo"] = Json{{"name", "brevane-desktop"}, {"version", version}};
    if (auto reg = bridge->registration_snapshot(); reg && reg->instructions) out["instructions"] = *reg->instructions;
    return out;
}

std::optional<std::string> McpHandler::handle(const std::string& method, const Json& params, RpcReply reply) const {
    auto bad_params = [&](std::string m) {
        reply(std::unexpected(RpcError{kInvalidParams, std::move(m)}));
        return std::nullopt;
    };
    if (method == "ping") {
        reply(Json::object());
        return std::nullopt;
    }
    if (method == "initialize" || method == "server/discover") {
        Json info = mcp_server_info(member(params, "protocolVersion") ? params["protocolVersion"] : Json());
        if (method == "server/discover") info["supportedVersions"] = known_protocol_versions();
        reply(std::move(info));
        return std::nullopt;
    }
    auto reg = bridge->registration_snapshot();
    auto listed = [&](const char* key, auto const& items, auto convert) {
        Json list = Json::array();
        for (const auto& i : items) list.push_back(convert(i));
        reply(Json{{key, std::move(list)}});
        return std::nullopt;
    };
    static const Registration none;
    const Registration& r = reg ? *reg : none;
    if (method == "tools/list") return listed("tools", r.tools, tool_from_spec);
    if (method == "resources/list") return listed("resources", r.resources, resource_from_spec);
    if (method == "resources/templates/list")
        return listed("resourceTemplates", r.resource_templates, resource_template_from_spec);
    if (method == "prompts/list") return listed("prompts", r.prompts, prompt_from_spec);

    if (method == "tools/call") {
        auto name = member(params, "name");
        if (!name || !name->is_string()) return bad_params("tools/call needs a tool name");
        auto args = member(params, "arguments");
        if (args && !args->is_object() && !args->is_null()) return bad_params("tool arguments must be an object");
        auto spec = reg ? find_tool_spec(*reg, name->get<std::string>()) : nullptr;
        if (!spec) return bad_params("unknown tool: " + name->get<std::string>());
        std::optional<Duration> limit;
        if (spec->timeout_ms) limit = std::chrono::milliseconds(*spec->timeout_ms);
        auto id = bridge->forward_call(
            McpCallKind::tool, spec->name, args && args->is_object() ? *args : Json::object(), limit,
            [reply](CallOutcome out) {
                if (out) return reply(tool_result_json(*out));
                reply(Json{{"content", {{{"type", "text"}, {"text", bridge_error_text(out.error())}}}},
                           {"isError", true}});
            });
        return id.empty() ? std::nullopt : std::optional(id);
    }
    if (method == "resources/read") {
        auto uri = member(params, "uri");
        if (!uri || !uri->is_string()) return bad_params("resources/read needs a uri");
        auto u = uri->get<std::string>();
        std::optional<std::map<std::string, std::string>> vars;
        for (const auto& res : r.resources)
            if (res.uri == u) {
                vars.emplace();
                break;
            }
        if (!vars)
            for (const auto& t : r.resource_templates)
                if ((vars = match_uri_template(t.uri_template, u))) break;
        if (!reg || !vars) return bad_params("unknown resource: " + u);
        Json args = Json::object();
        args["uri"] = u;
        for (const auto& [k, v] : *vars) args[k] = v;
        auto id = bridge->forward_call(
            McpCallKind::read_resource, u, std::move(args), std::chrono::seconds(15), [reply](CallOutcome out) {
                if (!out) return reply(std::unexpected(RpcError{kInternalError, bridge_error_text(out.error())}));
                Json contents = Json::array();
                if (auto c = member(*out, "contents"); c && c->is_array())
                    for (const auto& e : *c) {
                        auto eu = member(e, "uri");
                        auto et = member(e, "text");
                        if (!eu || !eu->is_string() || !et || !et->is_string()) continue;
                        auto em = member(e, "mimeType");
                        contents.push_back({{"uri", *eu},
                                            {"mimeType", em && em->is_string() ? *em : Json("text/plain")},
                                            {"text", *et}});
                    }
                reply(Json{{"contents", std::move(contents)}});
            });
        return id.empty() ? std::nullopt : std::optional(id);
    }
    if (method == "prompts/get") {
        auto name = member(params, "name");
        if (!name || !name->is_string()) return bad_params("prompts/get needs a prompt name");
        auto n = name->get<std::string>();
        bool found = std::any_of(r.prompts.begin(), r.prompts.end(), [&](const PromptSpec& p) { return p.name == n; });
        if (!reg || !found) return bad_params("unknown prompt: " + n);
        auto args = member(params, "arguments");
        auto id = bridge->forward_call(
            McpCallKind::get_prompt, n, args && args->is_object() ? *args : Json::object(), std::chrono::seconds(15),
            [reply](CallOutcome out) {
                if (!out) return reply(std::unexpected(RpcError{kInternalError, bridge_error_text(out.error())}));
                Json result = Json::object();
                if (auto d = member(*out, "description"); d && d->is_string()) result["description"] = *d;
                Json messages = Json::array();
                if (auto m = member(*out, "messages"); m && m->is_array())
                    for (const auto& e : *m)
                        if (auto msg = prompt_message_json(e)) messages.push_back(std::move(*msg));
                result["messages"] = std::move(messages);
                reply(std::move(result));
            });
        return id.empty() ? std::nullopt : std::optional(id);
    }
    reply(std::unexpected(RpcError{kMethodNotFound, method}));
    return std::nullopt;
}

}  // namespace brevane_lib::infrastructure::mcp
