#include "permissions.hpp"

#include <set>

#include <gtest/gtest.h>

using namespace brevane_config;

namespace {
const CallOrigin kLocal{true, "http://brevane-app.localhost/index.html"};
const CallOrigin kRemote{false, "https://evil.example/"};

bool admitted(std::string_view key, std::string_view window = "main", const CallOrigin& o = kLocal) {
    return command_access().check(key, window, window, o).has_value();
}
}  // namespace

TEST(Permissions, HoldsExactlyTheOwnAndPluginKeysOnce) {
    std::set<std::string_view> own(app_command_names().begin(), app_command_names().end());
    std::set<std::string_view> plugin(plugin_command_keys().begin(), plugin_command_keys().end());
    // The own names are the catalogue's (GrantsAndCatalogue compares them
    // name by name), so they are not counted here.
    EXPECT_FALSE(own.empty());
    EXPECT_EQ(app_command_names().size(), own.size()) << "a name is listed twice";
    EXPECT_EQ(plugin.size(), 106u);
    EXPECT_EQ(plugin_command_keys().size(), 106u) << "a key is listed twice";
    // The allowed keys are exactly the own names and the plugin keys.
    auto allowed = command_access().allowed_keys();
    std::set<std::string_view> both(own);
    both.insert(plugin.begin(), plugin.end());
    EXPECT_EQ(allowed.size(), both.size());
    EXPECT_EQ(std::set<std::string_view>(allowed.begin(), allowed.end()), both);
    for (auto k : own) EXPECT_FALSE(k.starts_with("plugin:")) << k;
    for (auto k : plugin) EXPECT_TRUE(k.starts_with("plugin:")) << k;
}

TEST(Permissions, RefusalTextNamesTheKeyAsCalled) {
    auto r = command_access().check("load_items", "oauth2-authorize", "oauth2-authorize", kLocal);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Command load_items not allowed by ACL");
    auto r2 = command_access().check("Load_Items", "main", "main", kLocal);
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error(), "Command Load_Items not allowed by ACL");
}

TEST(Permissions, OnlyMainWindowAndOwnOrigin) {
    EXPECT_TRUE(admitted("load_items"));
    EXPECT_FALSE(admitted("load_items", "oauth2-authorize"));
    EXPECT_FALSE(admitted("load_items", "mainx"));
    EXPECT_FALSE(admitted("load_items", "Main"));
    EXPECT_FALSE(admitted("load_items", ""));
    EXPECT_FALSE(admitted("load_items", "main", kRemote));
    EXPECT_FALSE(admitted("plugin:window|minimize", "main", kRemote));
    EXPECT_FALSE(admitted("plugin:window|minimize", "oauth2-authorize"));
}

TEST(Permissions, PluginCommandsAdmittedAndRefused) {
    struct Case {
        const char* key;
        bool ok;
    };
    const Case cases[] = {
        {"plugin:window|minimize", true},
        {"plugin:window|toggle_maximize", true},
        {"plugin:window|close", true},
        {"plugin:window|destroy", true},
        {"plugin:window|start_dragging", true},
        {"plugin:window|is_maximized", true},
        {"plugin:window|internal_toggle_maximize", true},
        {"plugin:window|maximize", false},
        {"plugin:window|set_title", false},
        {"plugin:window|set_size", false},
        {"plugin:window|unmaximize", false},
        {"plugin:dialog|message", true},
        {"plugin:dialog|open", true},
        {"plugin:dialog|save", true},
        {"plugin:dialog|confirm", false},
        {"plugin:dialog|ask", false},
        {"plugin:process|restart", true},
        {"plugin:process|exit", false},
        {"plugin:opener|open_url", true},
        {"plugin:opener|reveal_item_in_dir", true},
        {"plugin:opener|open_path", false},
        {"plugin:clipboard-manager|read_text", true},
        {"plugin:clipboard-manager|write_text", true},
        {"plugin:clipboard-manager|read_image", false},
        {"plugin:clipboard-manager|write_html", false},
        {"plugin:clipboard-manager|clear", false},
        {"plugin:log|log", false},
        {"plugin:updater|check", true},
        {"plugin:deep-link|get_current", true},
        {"plugin:app|version", true},
        {"plugin:event|listen", true},
        {"load_itemz", false},
        {"get_workspaces", false},
        {"", false},
        {"plugin:", false},
        {"frontend_ready", true},
        {"db_mcp_query_readonly", true},
        {"debug_log", true},
    };
    for (const auto& c : cases) EXPECT_EQ(admitted(c.key), c.ok) << c.key;
}

TEST(Permissions, OpenerScopeAdmitsOnlyTheFourUrlKinds) {
    struct Case {
        const char* url;
        bool ok;
    };
    const Case cases[] = {
        {"https://example.com/a?b", true},
        {"http://example.com", true},
        {"mailto:a@b.c", true},
        {"tel:+123", true},
        {"ftp://example.com", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"HTTPS://example.com", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(opener_url_allowed(command_access(), c.url), c.ok) << c.url;
}

TEST(LabelPattern, Globs) {
    EXPECT_TRUE(LabelPattern("main").matches("main"));
    EXPECT_FALSE(LabelPattern("main").matches("main2"));
    EXPECT_TRUE(LabelPattern("m*").matches("main"));
    EXPECT_TRUE(LabelPattern("ma?n").matches("main"));
    EXPECT_FALSE(LabelPattern("ma?n").matches("man"));
}
