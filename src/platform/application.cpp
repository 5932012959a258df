#include "platform/application.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "platform/crash_stack.hpp"
#include "platform/log.hpp"
#include "support/process/spawn.hpp"
#include "support/version/version.hpp"

namespace brevane_lib::platform {
namespace {

using Json = nlohmann::json;
using Result = std::expected<Json, std::string>;

std::string json_quote(const std::string& s) { return Json(s).dump(); }

// Used only until the core's link rules are wired in: a link's or an http(s)
// URL's query never reaches the log.
std::string drop_query(const std::string& s) {
    for (const char* scheme : {"brevane://", "http://", "https://"}) {
        if (s.starts_with(scheme)) {
            auto q = s.find('?');
            if (q == std::string::npos) return s;
            auto hash = s.find('#', q);
            return s.substr(0, q + 1) + "[REDACTED]" + (hash == std::string::npos ? "" : s.substr(hash));
        }
    }
    return s;
}

// How long the system's opener has to report that it could not open a link.
constexpr std::chrono::milliseconds kOpenerGrace{1500};

std::string text_arg(const Json& args, const char* key) {
    if (args.is_object() && args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
    return {};
}

}  // namespace

std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += json_quote(items[i]);
    }
    return out + "]";
}

namespace {

// The program that replaces this one gets only the standard descriptors:
// everything else (the libraries' sockets among them) is marked close-on-exec,
// and stays usable should the exec fail.
void keep_descriptors_behind(const std::vector<int>& inherited = {}) {
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    for (int fd : inherited) ::fcntl(fd, F_SETFD, 0);
}

}  // namespace

Application::Application(const brevane_config::AppContext& context, AppHooks hooks, AppPaths paths,
                         std::vector<std::string> launch_args)
    : context_(context),
      hooks_(std::move(hooks)),
      paths_(std::move(paths)),
      launch_args_(std::move(launch_args)),
      pool_(std::make_unique<boost::asio::thread_pool>(4)) {
    exec_self = [this](const std::vector<std::string>& argv) {
        std::vector<char*> cargv;
        for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
        cargv.push_back(nullptr);
        keep_descriptors_behind(inherited_descriptors);
        execv("/proc/self/exe", cargv.data());
        log_error("process", std::string("restart failed: ") + std::strerror(errno));
        for (int fd : inherited_descriptors) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    };
    exec_program = [](const std::string& program, const std::vector<std::string>& argv) {
        std::vector<char*> cargv;
        for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
        cargv.push_back(nullptr);
        keep_descriptors_behind();
        execv(program.c_str(), cargv.data());
        log_error("process", "could not start " + program + ": " + std::strerror(errno));
        std::_Exit(0);
    };
    take_deep_links(launch_args_);
}

Application::~Application() { pool_->join(); }

void Application::emit(std::string_view event, const Json& payload) {
    std::shared_lock l(shell_m_);
    if (shell_) shell_->deliver_event("", std::string(event), payload);
}

void Application::emit_to(std::string_view label, std::string_view event, const Json& payload) {
    std::shared_lock l(shell_m_);
    if (shell_) shell_->deliver_event(std::string(label), std::string(event), payload);
}

void Application::spawn(std::function<void()> fn) {
    // The pool's threads are not ours to start, so each task makes sure its
    // thread has the crash handler's stack (a no-op after the first).
    boost::asio::post(*pool_, [fn = std::move(fn)] {
        install_crash_stack_for_this_thread();
        fn();
    });
}

void Application::add_window(std::shared_ptr<Window> window) {
    std::lock_guard lock(mutex_);
    windows_[window->label()] = std::move(window);
}

std::shared_ptr<Window> Application::window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

bool Application::has_listener(const std::string& event) const {
    std::lock_guard lock(mutex_);
    for (const auto& [id, name] : listeners_)
        if (name == event) return true;
    return false;
}

std::vector<std::string> Application::redact(std::vector<std::string> items) const {
    if (hooks_.redact_links) return hooks_.redact_links(std::move(items));
    for (auto& s : items) s = drop_query(s);
    return items;
}

void Application::take_deep_links(const std::vector<std::string>& argv) {
    std::vector<std::string> links;
    for (const auto& scheme : context_.deep_link_schemes()) {
        for (std::size_t i = 1; i < argv.size(); ++i)
            if (argv[i].starts_with(scheme + ":")) links.push_back(argv[i]);
    }
    if (links.empty()) return;
    {
        std::lock_guard lock(mutex_);
        deep_links_ = links;
    }
    emit("deep-link://new-url", links);
}

void Application::handle_call(PageCall call, Responder respond) {
    auto access = context_.access->check(call.key, call.window_label, call.webview_label, call.origin);
    if (!access) {
        respond(false, access.error());
        return;
    }
    if (const auto* row = cmd::plugin_row(call.key)) {
        bool later = false;
        Result r;
        try {
            r = plugin_call(call, *row, respond, later);
        } catch (const std::exception& e) {
            r = std::unexpected(std::string(e.what()));
        }
        if (later) return;
        if (r)
            respond(true, std::move(*r));
        else
            respond(false, r.error());
        // The last window went away: end after the call was answered.
        if (exit_after_answer_.exchange(false)) request_exit(0);
        return;
    }
    if (!hooks_.command_handler) {
        respond(false, "Command " + call.key + " not found");
        return;
    }
    if (call.duplicate_key) {
        respond(false, "invalid args `" + call.duplicate_key->argument + "` for command `" + call.key +
                           "`: duplicate field `" + call.duplicate_key->key + "`");
        return;
    }
    Invocation inv;
    inv.cmd = call.key;
    // Moved, not copied: a copy of the tree recurses once per level on the
    // calling thread's stack.
    inv.args = call.args.is_object() ? std::move(call.args) : Json::object();
    inv.window_label = call.window_label;
    inv.webview_url = call.origin.url;
    inv.app = this;
    inv.connection = std::move(call.connection);
    // The handler may answer from a worker thread; the first answer wins.
    auto once = std::make_shared<std::atomic<bool>>(false);
    inv.respond = [respond, once](bool ok, Json value) {
        if (!once->exchange(true)) respond(ok, std::move(value));
    };
    bool taken = false;
    try {
        taken = hooks_.command_handler(inv);
    } catch (const std::exception& e) {
        if (!once->exchange(true)) respond(false, std::string(e.what()));
        return;
    }
    if (!taken && !once->exchange(true)) respond(false, "Command " + call.key + " not found");
}

Result Application::plugin_call(const PageCall& call, const cmd::PluginRow& row, Responder& respond,
                                bool& answered_later) {
    const Json& args = call.args;
    const std::string plugin(row.plugin), command(row.command);
    // The body comes from the command description's plug-in lines; a command
    // a body does not know falls through to "not found".
    switch (row.body) {
        case cmd::PluginBody::window: return window_call(command, args);
        case cmd::PluginBody::event: return event_call(command, args, call.window_label);
        case cmd::PluginBody::dialog: return dialog_call(command, args);
        case cmd::PluginBody::path: return path_call(command, args);
        case cmd::PluginBody::app:
            if (command == "version") return context_.package.version.text();
            if (command == "name") return context_.package.name;
            if (command == "identifier") return context_.config.identifier;
            if (command == "framework_version") return std::string(BREVANE_VERSION);
            if (command == "bundle_type") return "deb";
            if (command == "register_listener" || command == "remove_listener") return nullptr;
            break;
        case cmd::PluginBody::resources:
            if (command == "close") return nullptr;
            break;
        case cmd::PluginBody::webview:
            if (command == "get_all_webviews") return Json::array({{{"label", "main"}, {"windowLabel", "main"}}});
            if (command == "internal_toggle_devtools") return nullptr;
            if (command == "webview_position") return Json{{"x", 0}, {"y", 0}};
            if (command == "webview_size") return window_call("inner_size", args);
            break;
        case cmd::PluginBody::unavailable:
            return std::unexpected("The " + plugin + " plug-in is not available on Linux");
        case cmd::PluginBody::clipboard: return clipboard_call(command, args);
        case cmd::PluginBody::opener: return opener_call(command, args, respond, answered_later);
        case cmd::PluginBody::process:
            if (command == "restart") {
                log_info("process", "restart requested");
                if (hooks_.on_exit && !exiting_.exchange(true)) hooks_.on_exit(*this);
                std::vector<std::string> argv = launch_args_;
                exec_self(argv);
                return std::unexpected(std::string("restart failed"));
            }
            break;
        case cmd::PluginBody::updater: return std::unexpected(std::string("The updater is not available yet"));
        case cmd::PluginBody::deep_link:
            if (command == "get_current") {
                std::lock_guard lock(mutex_);
                if (deep_links_.empty()) return nullptr;
                return deep_links_;
            }
            break;
    }
    return std::unexpected("Command " + call.key + " not found");
}

Result Application::clipboard_call(const std::string& command, const Json& args) {
    if (!shell_) return std::unexpected(std::string("no shell"));
    if (command == "read_text") {
        auto t = shell_->clipboard_read();
        if (!t) return std::unexpected(t.error());
        return *t;
    }
    if (command == "write_text") {
        if (!args.contains("text") || !args["text"].is_string()) return std::unexpected(std::string("missing text"));
        auto w = shell_->clipboard_write(args["text"].get<std::string>());
        if (!w) return std::unexpected(w.error());
        return nullptr;
    }
    return std::unexpected("Command plugin:clipboard-manager|" + command + " not found");
}

Result Application::opener_call(const std::string& command, const Json& args, Responder& respond,
                                bool& answered_later) {
    std::string target = command == "open_url" ? text_arg(args, "url") : text_arg(args, "path");
    // The system's opener answers from a worker: it is given a moment to
    // report a failure (no handler, no desktop), which the page then
    // answers with a window of its own.
    auto open_with_system = [&](std::string what) {
        answered_later = true;
        spawn([respond, what = std::move(what)] {
            auto r = support::process::start_detached_checked({"xdg-open", what}, kOpenerGrace);
            if (r)
                respond(true, nullptr);
            else
                respond(false, r.error());
        });
        return Json(nullptr);
    };
    if (command == "open_url") {
        if (!brevane_config::opener_url_allowed(*context_.access, target))
            return std::unexpected("Not allowed to open url " + target);
        return open_with_system(target);
    }
    if (command == "reveal_item_in_dir") {
        std::filesystem::path p(target);
        // Only an absolute path: a relative one such as "--version" would
        // reach the file manager as one of its options.
        if (!p.is_absolute()) return std::unexpected("path must be absolute: " + target);
        if (!std::filesystem::exists(p)) return std::unexpected("path does not exist: " + target);
        auto dir = std::filesystem::is_directory(p) ? p : p.parent_path();
        return open_with_system(dir.string());
    }
    return std::unexpected("Command plugin:opener|" + command + " not found");
}

Result Application::window_call(const std::string& command, const Json& args) {
    std::string label = text_arg(args, "label");
    if (label.empty()) label = "main";
    auto w = window(label);
    if (!w) return std::unexpected("window not found: " + label);
    bool browser = shell_ && shell_->name() == "browser";
    auto resized = [&] {
        if (!browser) return;
        auto s = w->inner_size();
        emit_to(label, "brevane://window-resized",
                {{"width", s.width}, {"height", s.height}, {"maximized", w->is_maximized()}});
    };
    if (command == "minimize") {
        w->minimize();
        return nullptr;
    }
    if (command == "toggle_maximize" || command == "internal_toggle_maximize") {
        w->toggle_maximize();
        resized();
        return nullptr;
    }
    if (command == "start_dragging") {
        w->start_dragging();
        return nullptr;
    }
    if (command == "close") {
        if (has_listener("brevane://close-requested")) {
            emit_to(label, "brevane://close-requested", Json::object());
            return nullptr;
        }
        return window_call("destroy", args);
    }
    if (command == "destroy") {
        w->destroy();
        bool last = false;
        {
            std::lock_guard lock(mutex_);
            windows_.erase(label);
            last = windows_.empty();
        }
        if (last) exit_after_answer_ = true;
        return nullptr;
    }
    if (command == "is_maximized") return w->is_maximized();
    if (command == "is_minimized") return w->is_minimized();
    if (command == "is_focused") return w->is_focused();
    if (command == "is_visible") return w->is_visible();
    if (command == "is_fullscreen" || command == "is_always_on_top" || command == "is_decorated") return false;
    if (command == "is_resizable" || command == "is_maximizable" || command == "is_minimizable" ||
        command == "is_closable" || command == "is_enabled")
        return true;
    if (command == "inner_size" || command == "outer_size") {
        auto s = w->inner_size();
        return Json{{"width", s.width}, {"height", s.height}};
    }
    if (command == "inner_position" || command == "outer_position" || command == "cursor_position")
        return Json{{"x", 0}, {"y", 0}};
    if (command == "scale_factor") return w->scale_factor();
    if (command == "title") return context_.main_window().title;
    if (command == "theme") return nullptr;
    if (command == "get_all_windows") {
        std::lock_guard lock(mutex_);
        Json out = Json::array();
        for (const auto& [l, _] : windows_) out.push_back(l);
        return out;
    }
    if (command == "current_monitor" || command == "primary_monitor" || command == "monitor_from_point") {
        return Json{{"name", "screen"},
                    {"size", {{"width", 1920}, {"height", 1080}}},
                    {"position", {{"x", 0}, {"y", 0}}},
                    {"scaleFactor", w->scale_factor()}};
    }
    if (command == "available_monitors") return Json::array({window_call("primary_monitor", args).value()});
    return std::unexpected("Command plugin:window|" + command + " not found");
}

Result Application::event_call(const std::string& command, const Json& args, const std::string& caller) {
    std::string event = text_arg(args, "event");
    if (command == "listen") {
        if (event.empty()) return std::unexpected(std::string("missing event"));
        std::lock_guard lock(mutex_);
        int id = next_listener_++;
        listeners_[id] = event;
        return id;
    }
    if (command == "unlisten") {
        std::lock_guard lock(mutex_);
        if (args.contains("eventId") && args["eventId"].is_number_integer())
            listeners_.erase(args["eventId"].get<int>());
        return nullptr;
    }
    Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
    if (event.empty()) return std::unexpected(std::string("missing event"));
    if (command == "emit") {
        emit(event, payload);
        return nullptr;
    }
    if (command == "emit_to") {
        std::string target;
        if (args.contains("target")) {
            const Json& t = args["target"];
            if (t.is_string())
                target = t.get<std::string>();
            else if (t.is_object() && t.contains("label") && t["label"].is_string())
                target = t["label"].get<std::string>();
        }
        emit_to(target.empty() ? caller : target, event, payload);
        return nullptr;
    }
    return std::unexpected("Command plugin:event|" + command + " not found");
}

Result Application::dialog_call(const std::string& command, const Json& args) {
    if (!shell_) return std::unexpected(std::string("no shell"));
    if (command == "message") {
        auto r = shell_->dialog_message(text_arg(args, "title"), text_arg(args, "message"), text_arg(args, "kind"));
        if (!r) return std::unexpected(r.error());
        return true;
    }
    FileDialogOptions o;
    const Json opts = args.contains("options") && args["options"].is_object() ? args["options"] : Json::object();
    o.title = text_arg(opts, "title");
    o.default_path = text_arg(opts, "defaultPath");
    o.directory = opts.value("directory", false);
    o.multiple = opts.value("multiple", false);
    if (opts.contains("filters") && opts["filters"].is_array()) {
        for (const auto& f : opts["filters"]) {
            DialogFilter df;
            df.name = text_arg(f, "name");
            if (f.contains("extensions") && f["extensions"].is_array())
                for (const auto& e : f["extensions"])
                    if (e.is_string()) df.extensions.push_back(e.get<std::string>());
            o.filters.push_back(std::move(df));
        }
    }
    std::expected<std::vector<std::filesystem::path>, std::string> chosen;
    if (command == "open")
        chosen = shell_->dialog_open(o);
    else if (command == "save")
        chosen = shell_->dialog_save(o);
    else
        return std::unexpected("Command plugin:dialog|" + command + " not found");
    if (!chosen) return std::unexpected(chosen.error());
    if (chosen->empty()) return nullptr;
    if (hooks_.grant_dialog_paths) hooks_.grant_dialog_paths(*chosen);
    if (command == "open" && o.multiple) {
        Json out = Json::array();
        for (const auto& p : *chosen) out.push_back(p.string());
        return out;
    }
    return chosen->front().string();
}

Result Application::path_call(const std::string& command, const Json& args) {
    namespace fs = std::filesystem;
    std::string path = text_arg(args, "path");
    if (command == "join") {
        fs::path p;
        if (args.contains("paths") && args["paths"].is_array())
            for (const auto& s : args["paths"])
                if (s.is_string()) p /= s.get<std::string>();
        return p.lexically_normal().string();
    }
    if (command == "normalize") return fs::path(path).lexically_normal().string();
    if (command == "dirname") return fs::path(path).parent_path().string();
    if (command == "basename") {
        std::string b = fs::path(path).filename().string();
        std::string ext = text_arg(args, "ext");
        if (!ext.empty() && b.ends_with(ext)) b.resize(b.size() - ext.size());
        return b;
    }
    if (command == "extname") {
        std::string e = fs::path(path).extension().string();
        return e.empty() ? e : e.substr(1);
    }
    if (command == "is_absolute") return fs::path(path).is_absolute();
    if (command == "resolve") {
        fs::path p = fs::current_path();
        if (args.contains("paths") && args["paths"].is_array())
            for (const auto& s : args["paths"])
                if (s.is_string()) p /= s.get<std::string>();
        return p.lexically_normal().string();
    }
    if (command == "resolve_directory") {
        // Directory numbers of the page's path API: AppData 14, AppLog 19, AppLocalData 15.
        int dir = args.value("directory", 0);
        fs::path base;
        if (dir == 14 || dir == 15)
            base = paths_.app_data_dir;
        else if (dir == 19)
            base = paths_.log_dir;
        else if (const char* home = std::getenv("HOME"))
            base = fs::path(home);
        if (!path.empty()) base /= path;
        return base.string();
    }
    return std::unexpected("Command plugin:path|" + command + " not found");
}

std::expected<void, std::string> Application::run_setup() {
    if (!hooks_.setup) return {};
    return hooks_.setup(*this);
}

void Application::on_page_load(bool finished, const std::string& url, const std::string& webview_label) {
    if (hooks_.record_stage) hooks_.record_stage(finished ? "page:finished" : "page:started");
    auto shown = redact({url});
    log_info("startup", "page load " + std::string(finished ? "Finished" : "Started") + " url=" + shown.front() +
                            " window=" + webview_label);
}

void Application::on_second_instance(const std::vector<std::string>& argv) {
    take_deep_links(argv);
    log_info("deep-link", "single-instance argv=" + quoted_list(redact(argv)));
    focus_main();
}

void Application::on_page_link(const std::string& link) {
    log_info("deep-link", "from a page window: " + quoted_list(redact({link})));
    take_deep_links({"", link});
    focus_main();
}

void Application::focus_main() {
    auto focus = [this] {
        if (auto w = window("main")) w->set_focus();
    };
    std::shared_lock l(shell_m_);
    if (shell_)
        shell_->post_to_main(focus);
    else
        focus();
}

void Application::restart_into(const std::string& program) {
    log_info("process", "starting " + program);
    if (hooks_.on_exit && !exiting_.exchange(true)) hooks_.on_exit(*this);
    exec_program(program, launch_args_);
}

void Application::request_exit(int code) {
    if (exiting_.exchange(true)) return;
    exit_code_ = code;
    if (hooks_.on_exit) hooks_.on_exit(*this);
    std::shared_lock l(shell_m_);
    if (shell_) shell_->quit();
}

std::expected<AppPaths, std::string> resolve_app_paths(const std::string& identifier) {
    std::filesystem::path base;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && std::filesystem::path(x).is_absolute()) {
        base = x;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        return std::unexpected(std::string("unknown path: neither XDG_DATA_HOME nor HOME is set"));
    }
    AppPaths p;
    p.app_data_dir = base / identifier;
    p.log_dir = p.app_data_dir / "logs";
    return p;
}

}  // namespace brevane_lib::platform
