#include "app_context.hpp"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#ifndef BREVANE_UPDATE_ENDPOINT_PRIMARY
#define BREVANE_UPDATE_ENDPOINT_PRIMARY "https://releases.ravokin.com/desktop/latest.json"
#endif
#ifndef BREVANE_UPDATE_ENDPOINT_FALLBACK
#define BREVANE_UPDATE_ENDPOINT_FALLBACK "https://releases-fallback.ravokin.com/desktop/latest.json"
#endif
#ifndef BREVANE_UPDATE_PUBKEY
#define BREVANE_UPDATE_PUBKEY ""
#endif

namespace brevane_config {
namespace {

bool parse_number(std::string_view s, std::uint64_t& out) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && p == s.data() + s.size();
}

// The program's icon at 32 x 32: an orange rounded square with a white bar,
// drawn here so no image decoder is needed at start.
std::vector<std::uint8_t> draw_default_icon() {
    std::vector<std::uint8_t> px(32 * 32 * 4, 0);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            auto* p = &px[(y * 32 + x) * 4];
            int dx = std::max({3 - x, x - 28, 0}), dy = std::max({3 - y, y - 28, 0});
            if (dx * dx + dy * dy > 9) continue;  // rounded corners
            bool bar = x >= 9 && x <= 22 && ((y >= 8 && y <= 11) || (y >= 14 && y <= 17) || (y >= 20 && y <= 23));
            bool stem = x >= 9 && x <= 12 && y >= 8 && y <= 23;
            if (bar || stem) {
                p[0] = 255;
                p[1] = 255;
                p[2] = 255;
            } else {
                p[0] = 0xf9;
                p[1] = 0x73;
                p[2] = 0x16;
            }
            p[3] = 255;
        }
    }
    return px;
}

}  // namespace

std::string SemVer::text() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) s += "-" + pre;
    if (!build.empty()) s += "+" + build;
    return s;
}

bool parse_semver(const std::string& text, SemVer& out) {
    std::string_view s = text;
    SemVer v;
    if (auto plus = s.find('+'); plus != std::string_view::npos) {
        v.build = std::string(s.substr(plus + 1));
        if (v.build.empty()) return false;
        s = s.substr(0, plus);
    }
    if (auto dash = s.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(s.substr(dash + 1));
        if (v.pre.empty()) return false;
        s = s.substr(0, dash);
    }
    auto d1 = s.find('.');
    if (d1 == std::string_view::npos) return false;
    auto d2 = s.find('.', d1 + 1);
    if (d2 == std::string_view::npos) return false;
    if (!parse_number(s.substr(0, d1), v.major) || !parse_number(s.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
        !parse_number(s.substr(d2 + 1), v.patch))
        return false;
    out = std::move(v);
    return true;
}

const WindowConfig& AppContext::main_window() const {
    for (const auto& w : config.windows)
        if (w.label == "main") return w;
    throw std::logic_error("the built-in configuration has no window \"main\"");
}

std::vector<std::string> AppContext::deep_link_schemes() const {
    std::vector<std::string> out;
    for (const auto& s : config.plugins["deep-link"]["desktop"]["schemes"]) out.push_back(s.get<std::string>());
    return out;
}

std::vector<std::string> AppContext::update_endpoints() const {
    std::vector<std::string> out;
    for (const auto& s : config.plugins["updater"]["endpoints"]) out.push_back(s.get<std::string>());
    return out;
}

std::string AppContext::update_pubkey() const { return config.plugins["updater"]["pubkey"].get<std::string>(); }

AppContext build_app_context(UiFileTable ui_files) {
    AppContext ctx;
    auto& c = ctx.config;
    c.windows.push_back(WindowConfig{});
    c.dev_url = "http://localhost:5173";
    c.frontend_dist = "../dist";
    c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
    c.side_programs = {"binaries/brevane-mock-runner", "binaries/brevane-meter"};
    c.plugins = {
        {"deep-link", {{"desktop", {{"schemes", {"brevane"}}}}}},
        {"updater",
         {{"endpoints", {BREVANE_UPDATE_ENDPOINT_PRIMARY, BREVANE_UPDATE_ENDPOINT_FALLBACK}},
          {"pubkey", BREVANE_UPDATE_PUBKEY},
          {"windows", {{"installMode", "passive"}}}}},
    };
    ctx.package.name = "Brevane";
    if (!parse_semver(c.version, ctx.package.version)) throw std::logic_error("built-in version does not parse");
    ctx.package.authors = "Brevane";
    ctx.package.description = "Desktop workbench for HTTP APIs & Postgres";
    ctx.package.crate_name = "brevane";
    ctx.default_icon_rgba = draw_default_icon();
    ctx.ui_files = std::move(ui_files);
    ctx.access = &command_access();
    return ctx;
}

}  // namespace brevane_config
