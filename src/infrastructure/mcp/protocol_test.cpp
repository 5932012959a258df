#include "infrastructure/mcp/protocol.hpp"

#include <gtest/gtest.h>

#include "infrastructure/mcp/test_support/http_peer.hpp"

using namespace brevane_lib::infrastructure::mcp;
using brevane_lib::infrastructure::mcp::testing::TestPage;

TEST(McpProtocol, ListsEveryToolWithAnObjectSchemaAndItsHints) {
    const std::vector<std::pair<Json, Json>> schemas = {
        {Json(), Json{{"type", "object"}}},
        {Json::array(), Json{{"type", "object"}}},
        {Json("text"), Json{{"type", "object"}}},
        {Json::object(), Json{{"type", "object"}}},
        {Json{{"properties", {{"a", {{"type", "string"}}}}}},
         Json{{"type", "object"}, {"properties", {{"a", {{"type", "string"}}}}}}},
        {Json{{"type", "string"}}, Json{{"type", "object"}}},
        {Json{{"type", "object"}, {"required", {"a"}}}, Json{{"type", "object"}, {"required", {"a"}}}},
    };
    for (const auto& [given, listed] : schemas) {
        ToolSpec t{"t", {}, given};
        EXPECT_EQ(tool_from_spec(t)["inputSchema"], listed) << given;
    }
    ToolSpec described{"d", "Reads", Json::object(), true, false, true, 5};
    EXPECT_EQ(tool_from_spec(described), (Json{{"name", "d"},
                                               {"description", "Reads"},
                                               {"inputSchema", {{"type", "object"}}},
                                               {"annotations",
                                                {{"readOnlyHint", true},
                                                 {"destructiveHint", false},
                                                 {"idempotentHint", true},
                                                 {"openWorldHint", false}}}}));
    PromptSpec none{"p", {}, std::nullopt};
    PromptSpec empty{"p", {}, std::vector<PromptArgSpec>{}};
    EXPECT_FALSE(prompt_from_spec(none).contains("arguments"));
    EXPECT_EQ(prompt_from_spec(empty)["arguments"], Json::array());
}

TEST(McpProtocol, ShapesThePagesAnswersWithoutEverFailing) {
    const std::vector<std::pair<Json, Json>> tools = {
        {Json{{"isError", "yes"}}, Json{{"content", Json::array()}, {"isError", false}}},
        {Json{{"content", {{{"type", "image"}, {"data", "x"}}, {{"type", "text"}, {"text", "t"}}}}},
         Json{{"content", {{{"type", "text"}, {"text", "t"}}}}, {"isError", false}}},
        {Json{{"structuredContent", nullptr}, {"isError", true}}, Json{{"content", Json::array()}, {"isError", true}}},
        {Json{{"structuredContent", {{"a", 1}}}},
         Json{{"content", Json::array()}, {"structuredContent", {{"a", 1}}}, {"isError", false}}},
        {Json("not an object"), Json{{"content", Json::array()}, {"isError", false}}},
    };
    for (const auto& [answer, result] : tools) EXPECT_EQ(tool_result_json(answer), result) << answer;

    const std::vector<std::pair<Json, std::optional<Json>>> messages = {
        {Json{{"role", "system"}, {"text", "x"}},
         Json{{"role", "user"}, {"content", {{"type", "text"}, {"text", "x"}}}}},
        {Json{{"role", "assistant"}, {"content", {{"text", "y"}}}},
         Json{{"role", "assistant"}, {"content", {{"type", "text"}, {"text", "y"}}}}},
        {Json{{"text", "no role"}}, std::nullopt},
        {Json{{"role", "user"}}, std::nullopt},
    };
    for (const auto& [element, message] : messages) EXPECT_EQ(prompt_message_json(element), message) << element;
}

TEST(McpProtocol, MatchesUriTemplatesPieceByPiece) {
    using Vars = std::map<std::string, std::string>;
    const std::vector<std::tuple<std::string, std::string, std::optional<Vars>>> cases = {
        {"brevane://workspace/{id}/tree", "brevane://workspace/w1/tree", Vars{{"id", "w1"}}},
        {"brevane://workspace/{id}/tree", "brevane://workspace//tree", std::nullopt},
        {"brevane://workspace/{id}/tree", "brevane://workspace/w1/tree/", std::nullopt},
        {"brevane://workspace/{id}/tree", "brevane://Workspace/w1/tree", std::nullopt},
        {"a/{x}/{x}", "a/1/2", Vars{{"x", "2"}}},
        {"a/{}/{+rest}", "a/1/%2F?q", Vars{{"", "1"}, {"+rest", "%2F?q"}}},
    };
    for (const auto& [tpl, uri, vars] : cases) EXPECT_EQ(match_uri_template(tpl, uri), vars) << tpl << " " << uri;
}

TEST(McpProtocol, NegotiatesTheVersionAndDescribesTheServer) {
    TestPage page;
    McpHandler h{"1.2.3", std::make_shared<McpBridge>(page.emitter())};
    for (const auto& [asked, got] : std::vector<std::pair<Json, std::string>>{{"2024-11-05", "2024-11-05"},
                                                                              {"2025-03-26", "2025-03-26"},
                                                                              {"2025-06-18", "2025-06-18"},
                                                                              {"2025-11-25", "2025-11-25"},
                                                                              {"2026-07-28", "2025-11-25"},
                                                                              {"1999-01-01", "2025-11-25"},
                                                                              {Json(), "2025-11-25"}})
        EXPECT_EQ(h.mcp_server_info(asked)["protocolVersion"], got) << asked;
    auto info = h.mcp_server_info("2025-06-18");
    EXPECT_EQ(info["capabilities"],
              (Json{{"tools", Json::object()}, {"resources", Json::object()}, {"prompts", Json::object()}}));
    EXPECT_FALSE(info.contains("instructions"));

    // Before the page registers: empty lists and unknown names.
    auto answer = [&](const std::string& method, const Json& params) {
        RpcResult out = std::unexpected(RpcError{0, "no answer"});
        h.handle(method, params, [&](RpcResult r) { out = std::move(r); });
        return out;
    };
    for (const auto& [method, key] :
         std::vector<std::pair<std::string, std::string>>{{"tools/list", "tools"},
                                                          {"resources/list", "resources"},
                                                          {"resources/templates/list", "resourceTemplates"},
                                                          {"prompts/list", "prompts"}})
        EXPECT_EQ(answer(method, Json::object()).value(), (Json{{key, Json::array()}})) << method;
    EXPECT_EQ(answer("tools/call", Json{{"name", "x"}}).error().message, "unknown tool: x");
    EXPECT_EQ(answer("resources/read", Json{{"uri", "u"}}).error().message, "unknown resource: u");
    EXPECT_EQ(answer("prompts/get", Json{{"name", "p"}}).error().message, "unknown prompt: p");
    EXPECT_EQ(answer("tasks/get", Json::object()).error().code, kMethodNotFound);
    EXPECT_EQ(page.count("mcp://call"), 0u);

    Registration r;
    r.instructions = "Start here.";
    r.resources = {ResourceSpec{"brevane://workspace/fixed/tree", "Fixed", {}, {}}};
    r.resource_templates = {ResourceTemplateSpec{"brevane://workspace/{id}/tree", "Tree", {}, {}}};
    h.bridge->store_registration(r);
    EXPECT_EQ(h.mcp_server_info("2025-06-18")["instructions"], "Start here.");
    // A fixed resource never consults the templates.
    h.handle("resources/read", Json{{"uri", "brevane://workspace/fixed/tree"}}, [](RpcResult) {});
    EXPECT_EQ(page.wait_for("mcp://call")["arguments"], (Json{{"uri", "brevane://workspace/fixed/tree"}}));
    h.handle("resources/read", Json{{"uri", "brevane://workspace/w9/tree"}}, [](RpcResult) {});
    EXPECT_EQ(page.wait_for("mcp://call", 1)["arguments"],
              (Json{{"uri", "brevane://workspace/w9/tree"}, {"id", "w9"}}));
}
