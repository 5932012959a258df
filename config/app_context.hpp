#pragma once
// The program's built-in configuration: identity, the main window, plug-in
// settings and packaging data. Built once at start and read-only afterwards.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "embedded_ui_files.hpp"
#include "ui_files.hpp"
#include "permissions.hpp"

namespace brevane_config {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre, build;
    std::string text() const;
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string crate_name;  // the package name
};

struct WindowConfig {
    std::string label = "main";
    bool create = true;
    std::string url = "index.html";
    std::string title = "Brevane";
    int width = 1200, height = 800;
    int min_width = 1000, min_height = 700;
    bool center = true, maximized = true, decorations = false, shadow = true, visible = true;
    bool focus = true, focusable = true;
    bool resizable = true, maximizable = true, minimizable = true, closable = true;
    bool fullscreen = false, transparent = false, always_on_top = false, skip_taskbar = false;
    bool drag_drop_enabled = true, zoom_hotkeys_enabled = false, use_https_scheme = false;
    bool incognito = false, javascript_disabled = false;
};

struct AppConfig {
    std::string product_name = "Brevane";
    std::string version = "0.10.0";
    std::string identifier = "com.ravokin.brevane";
    std::vector<WindowConfig> windows;
    bool with_global_api = false;  // the framework's script API is not injected as a global
    bool freeze_prototype = false;
    std::string dev_url;  // only used while developing; never by the shipped program
    std::string frontend_dist;
    std::vector<std::string> icons;
    std::vector<std::string> side_programs;
    nlohmann::json plugins;  // plug-in name -> its settings object
};

struct AppContext {
    AppConfig config;
    PackageInfo package;
    std::vector<std::uint8_t> default_icon_rgba;  // 32 x 32, 8-bit RGBA
    UiFileTable ui_files;
    const CommandAccess* access = nullptr;

    const WindowConfig& main_window() const;
    std::vector<std::string> deep_link_schemes() const;
    std::vector<std::string> update_endpoints() const;
    std::string update_pubkey() const;
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]"; false when the text is not one.
bool parse_semver(const std::string& text, SemVer& out);

AppContext build_app_context(UiFileTable ui_files);

}  // namespace brevane_config
