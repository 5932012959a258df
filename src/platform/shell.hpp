#pragma once
// What a shell (desktop or browser) provides to the application core.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace brevane_lib::platform {

struct DialogFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct FileDialogOptions {
    std::string title;
    bool directory = false;
    bool multiple = false;
    std::string default_path;
    std::vector<DialogFilter> filters;
};

class ShellServices {
  public:
    virtual ~ShellServices() = default;
    virtual std::string name() const = 0;  // "desktop" or "browser"
    // Delivers an event to the pages of one window ("" = every window).
    virtual void deliver_event(const std::string& window_label, const std::string& event,
                               const nlohmann::json& payload) = 0;
    virtual std::expected<std::string, std::string> clipboard_read() = 0;
    virtual std::expected<void, std::string> clipboard_write(const std::string& text) = 0;
    // Chosen paths; an empty list when the user cancelled.
    virtual std::expected<std::vector<std::filesystem::path>, std::string> dialog_open(const FileDialogOptions&) = 0;
    virtual std::expected<std::vector<std::filesystem::path>, std::string> dialog_save(const FileDialogOptions&) = 0;
    virtual std::expected<void, std::string> dialog_message(const std::string& title, const std::string& message,
                                                            const std::string& kind) = 0;
    // Runs fn on the shell's main thread (the event loop); may be called from any thread.
    virtual void post_to_main(std::function<void()> fn) = 0;
    virtual void quit() = 0;  // ends the event loop
    virtual std::string webview_version() const = 0;
};

}  // namespace brevane_lib::platform
