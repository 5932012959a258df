#pragma once
// The application the builder produces: the AppHandle every command sees,
// the permission check and routing of every page call, plug-in commands,
// events, windows and the worker pool.

#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_context.hpp"
#include "commands/plugins.gen.hpp"
#include "platform/app.hpp"
#include "platform/call_body.hpp"
#include "platform/ipc.hpp"
#include "platform/shell.hpp"
#include "platform/window.hpp"

namespace boost::asio {
class thread_pool;
}

namespace brevane_lib::platform {

// Hooks the program hands to the builder (the core's handlers).
struct AppHooks {
    CommandHandler command_handler;                                                  // own commands
    std::function<std::expected<void, std::string>(AppHandle&)> setup;               // once, on the main thread
    std::function<void(AppHandle&)> on_exit;                                         // the loop is ending
    std::function<std::vector<std::string>(std::vector<std::string>)> redact_links;  // the secret rules, for each text
    std::function<void(std::string_view stage)> record_stage;
    std::function<void(const std::vector<std::filesystem::path>&)> grant_dialog_paths;
    // Whether a command is bookkeeping that may run on the thread that read its call.
    std::function<bool(std::string_view cmd)> runs_inline;
    // The line a command's calls wait in, when they must run one at a time in
    // the order they arrive, whichever page or path sent them (a read after a
    // write sees it); empty for none. Lines do not wait for each other.
    std::function<std::string_view(std::string_view cmd)> order_line;
};

// One call of a page, as a shell receives it.
struct PageCall {
    std::string key;  // "load_items" or "plugin:window|minimize"
    nlohmann::json args = nlohmann::json::object();
    std::string window_label;
    std::string webview_label;
    brevane_config::CallOrigin origin;
    // A key the body gave twice in one object: the command refuses its
    // arguments as a strict reader would, whatever the tree kept.
    std::optional<DuplicateKey> duplicate_key;
    std::shared_ptr<PageConnection> connection;  // see Invocation
};

using Responder = std::function<void(bool ok, nlohmann::json value)>;

// The list written as ["a", "b"], as the start and second-launch log lines show it.
std::string quoted_list(const std::vector<std::string>& items);

class Application : public AppHandle {
  public:
    Application(const brevane_config::AppContext& context, AppHooks hooks, AppPaths paths,
                std::vector<std::string> launch_args);
    ~Application() override;

    // AppHandle
    void emit(std::string_view event, const nlohmann::json& payload) override;
    void emit_to(std::string_view window_label, std::string_view event, const nlohmann::json& payload) override;
    const AppPaths& paths() const override { return paths_; }
    void spawn(std::function<void()> fn) override;

    // Waits until no other thread is inside the old shell (an emit, a hand-over).
    void attach_shell(ShellServices* shell) {
        std::unique_lock l(shell_m_);
        shell_ = shell;
    }
    ShellServices* shell() const { return shell_; }
    void add_window(std::shared_ptr<Window> window);
    std::shared_ptr<Window> window(std::string_view label) const override;
    const brevane_config::AppContext* app_context() const override { return &context_; }
    std::vector<std::string> launch_args() const override { return launch_args_; }
    std::string webview_version() const override {
        std::shared_lock l(shell_m_);
        return shell_ ? shell_->webview_version() : std::string("unknown (no shell)");
    }

    // Checks and routes one page call; `respond` is called exactly once
    // (possibly later, from another thread).
    void handle_call(PageCall call, Responder respond);
    // A command the shell may carry out on the thread that read its call.
    bool runs_inline(std::string_view cmd) const { return hooks_.runs_inline && hooks_.runs_inline(cmd); }
    // A command whose calls the shell runs one at a time, in the order they arrive.
    std::string_view order_line(std::string_view cmd) const {
        return hooks_.order_line ? hooks_.order_line(cmd) : std::string_view{};
    }

    // Framework moments.
    std::expected<void, std::string> run_setup();
    void on_page_load(bool finished, const std::string& url, const std::string& webview_label);
    void on_second_instance(const std::vector<std::string>& argv);
    // A link of the program's schemes that an outside page in one of our
    // windows navigated to: handed to the page as a launch's link is.
    void on_page_link(const std::string& link);
    // The last window is gone or the program was asked to end: exit hook, then quit.
    void request_exit(int code = 0);
    int exit_code() const { return exit_code_; }
    bool exiting() const { return exiting_.load(); }

    const brevane_config::AppContext& context() const { return context_; }
    const std::vector<std::string>& current_deep_links() const { return deep_links_; }
    // The page's close handler is listening: close becomes a request to it.
    bool has_listener(const std::string& event) const;
    // Texts masked for a log line (the redaction hook, else link queries dropped).
    std::vector<std::string> redact(std::vector<std::string> items) const;

    // Test seam: restart replaces the process; tests swap it.
    std::function<void(const std::vector<std::string>& argv)> exec_self;
    // Descriptors the program that replaces this one inherits (every other
    // one is closed at the exec); set just before exec_self runs.
    std::vector<int> inherited_descriptors;
    // Runs the exit sequence once, then replaces the process with `program`
    // started with the same arguments (an installed update's new version).
    void restart_into(const std::string& program);
    std::function<void(const std::string& program, const std::vector<std::string>& argv)> exec_program;

  private:
    std::expected<nlohmann::json, std::string> plugin_call(const PageCall& call, const cmd::PluginRow& row,
                                                           Responder& respond, bool& answered_later);
    std::expected<nlohmann::json, std::string> clipboard_call(const std::string& command, const nlohmann::json& args);
    std::expected<nlohmann::json, std::string> opener_call(const std::string& command, const nlohmann::json& args,
                                                           Responder& respond, bool& answered_later);
    std::expected<nlohmann::json, std::string> window_call(const std::string& command, const nlohmann::json& args);
    std::expected<nlohmann::json, std::string> event_call(const std::string& command, const nlohmann::json& args,
                                                          const std::string& caller_label);
    std::expected<nlohmann::json, std::string> dialog_call(const std::string& command, const nlohmann::json& args);
    std::expected<nlohmann::json, std::string> path_call(const std::string& command, const nlohmann::json& args);
    void take_deep_links(const std::vector<std::string>& argv);
    void focus_main();

    const brevane_config::AppContext& context_;
    AppHooks hooks_;
    AppPaths paths_;
    std::vector<std::string> launch_args_;
    ShellServices* shell_ = nullptr;
    // Held shared while a thread other than the shell's own uses the shell.
    mutable std::shared_mutex shell_m_;
    // The threads spawn() runs tasks on (four); Asio stays in the .cpp.
    std::unique_ptr<boost::asio::thread_pool> pool_;

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
    std::map<int, std::string> listeners_;  // listener id -> event name
    int next_listener_ = 1;
    std::vector<std::string> deep_links_;
    std::atomic<bool> exiting_{false};
    std::atomic<bool> exit_after_answer_{false};
    int exit_code_ = 0;
};

// $XDG_DATA_HOME/com.ravokin.brevane (or ~/.local/share/...), logs/ inside.
std::expected<AppPaths, std::string> resolve_app_paths(const std::string& identifier);

}  // namespace brevane_lib::platform
