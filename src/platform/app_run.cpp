#include "platform/app_run.hpp"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

#include "app_context.hpp"
#include "platform/browser/browser_shell.hpp"
#include "platform/crash_stack.hpp"
#include "platform/log.hpp"
#include "platform/single_instance.hpp"

namespace brevane_lib::platform {
namespace {

constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

int g_signal_pipe[2] = {-1, -1};

void on_stop_signal(int) {
    char x = 1;
    (void)!::write(g_signal_pipe[1], &x, 1);
}

}  // namespace

std::expected<void, std::string> write_private_file(const std::filesystem::path& target, const std::string& text) {
    auto fail = [&](const std::string& why) -> std::expected<void, std::string> {
        return std::unexpected("cannot write " + target.string() + ": " + why);
    };
    if (target.empty() || target.filename().empty()) return fail("not a file name");
    std::filesystem::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    // A folder of our own beside the target: nobody else can plant, link or
    // read the file while it is written, and the rename stays on one file system.
    std::string tmpl = (dir / ".brevane-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return fail(std::strerror(errno));
    std::filesystem::path tmp = std::filesystem::path(tmpl) / "url";
    std::string error;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = std::strerror(errno);
    } else {
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = std::strerror(errno);
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        if (::close(fd) != 0 && error.empty()) error = std::strerror(errno);
        if (error.empty() && ::rename(tmp.c_str(), target.c_str()) != 0) error = std::strerror(errno);
    }
    ::unlink(tmp.c_str());
    ::rmdir(tmpl.c_str());
    if (!error.empty()) return fail(error);
    return {};
}

std::expected<LaunchOptions, std::string> parse_launch_options(const std::vector<std::string>& argv) {
    LaunchOptions o;
    o.argv = argv;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        auto value = [&](const char* flag) -> std::expected<std::string, std::string> {
            if (auto eq = a.find('='); eq != std::string::npos) return a.substr(eq + 1);
            if (i + 1 >= argv.size()) return std::unexpected(std::string(flag) + " needs a value");
            return argv[++i];
        };
        if (a == "--browser") {
            o.browser = true;
        } else if (a == "--port" || a.starts_with("--port=")) {
            auto v = value("--port");
            if (!v) return std::unexpected(v.error());
            char* end = nullptr;
            long p = std::strtol(v->c_str(), &end, 10);
            if (v->empty() || *end || p < 0 || p > 65535) return std::unexpected("--port: not a port number: " + *v);
            o.port = static_cast<std::uint16_t>(p);
            o.port_given = true;
        } else if (a == "--print-url-file" || a.starts_with("--print-url-file=")) {
            auto v = value("--print-url-file");
            if (!v) return std::unexpected(v.error());
            o.print_url_file = *v;
        } else if (a.starts_with("--")) {
            return std::unexpected("unknown option " + a);
        }
        // Anything else (a brevane:// link) is for the deep-link handling.
    }
    return o;
}

void run_on_big_stack(const std::function<void()>& fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kConfigStack);
    struct Box {
        const std::function<void()>* fn;
    } box{&fn};
    pthread_t t;
    int rc = pthread_create(
        &t, &attr,
        [](void* p) -> void* {
            install_crash_stack_for_this_thread();
            try {
                (*static_cast<Box*>(p)->fn)();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "the built-in configuration failed while it was created: %s\n", e.what());
                std::_Exit(101);
            }
            return nullptr;
        },
        &box);
    pthread_attr_destroy(&attr);
    if (rc != 0) throw std::runtime_error(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(t, nullptr);
}

namespace {
constexpr const char* kPortFile = "browser-port";
}

std::optional<std::uint16_t> remembered_browser_port(const std::filesystem::path& app_data_dir) {
    std::ifstream in(app_data_dir / kPortFile);
    std::string text;
    if (!in || !std::getline(in, text)) return std::nullopt;
    char* end = nullptr;
    long p = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || p <= 0 || p > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(p);
}

void remember_browser_port(const std::filesystem::path& app_data_dir, std::uint16_t port) {
    if (auto w = write_private_file(app_data_dir / kPortFile, std::to_string(port) + "\n"); !w)
        log_warn("startup", "cannot remember the browser shell's port: " + w.error());
}

int run_browser_shell(Application& app, const LaunchOptions& options) {
    const auto& w = app.context().main_window();
    auto window = std::make_shared<VirtualWindow>(w.label, w.width, w.height, w.min_width, w.min_height);
    if (w.maximized) window->maximize();
    app.add_window(window);

    // A start without --port listens on the port the last one did, and on a
    // free port when another program holds that one now; the address is a
    // fresh one of 127.0.0.0/8 every start (browser_shell.cpp says why).
    const auto& data_dir = app.paths().app_data_dir;
    std::optional<std::uint16_t> remembered = options.port_given ? std::nullopt : remembered_browser_port(data_dir);
    auto shell = std::make_unique<browser::BrowserShell>(
        app, browser::BrowserShellOptions{remembered.value_or(options.port), {}});
    app.attach_shell(shell.get());
    auto started = shell->start();
    if (!started && remembered) {
        log_warn("startup", "the browser shell's last port " + std::to_string(*remembered) + " is taken (" +
                                started.error() + "); listening on a free port");
        app.attach_shell(nullptr);
        shell = std::make_unique<browser::BrowserShell>(app, browser::BrowserShellOptions{0, {}});
        app.attach_shell(shell.get());
        started = shell->start();
    }
    if (!started) {
        log_error("startup", started.error());
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }
    if (!options.port_given && shell->port() != remembered) remember_browser_port(data_dir, shell->port());
    try {
        if (auto r = app.run_setup(); !r) throw std::runtime_error("Failed to setup app: " + r.error());
    } catch (const StartRefused& refused) {
        std::fprintf(stderr, "brevane: %s\n", refused.what());
        shell->stop();
        app.attach_shell(nullptr);
        return 1;
    }

    // Ctrl+C and SIGTERM end the program through the normal exit. The watcher
    // is joined before the shell goes: a 0 byte tells it to end.
    std::thread watcher;
    if (g_signal_pipe[0] >= 0 || ::pipe2(g_signal_pipe, O_CLOEXEC) == 0) {
        std::signal(SIGINT, on_stop_signal);
        std::signal(SIGTERM, on_stop_signal);
        watcher = std::thread([&app, sh = shell.get()] {
            install_crash_stack_for_this_thread();
            char x = 0;
            while (::read(g_signal_pipe[0], &x, 1) < 0 && errno == EINTR) {}
            if (x == 1) sh->post_to_main([&app] { app.request_exit(0); });
        });
    }

    std::string url = shell->url();
    bool url_written = true;
    if (!options.print_url_file.empty()) {
        // The URL carries the launch secret: readable by this user only.
        if (auto w = write_private_file(options.print_url_file, url + "\n"); !w) {
            std::string e = "--print-url-file: " + w.error();
            log_error("startup", e);
            std::fprintf(stderr, "brevane: %s\n", e.c_str());
            url_written = false;
            app.request_exit(1);
        }
    }
    if (url_written) {
        std::cout << "Brevane is running at " << url << std::endl;
        log_info("startup", "browser shell listening on " + shell->host());
    }
    int code = shell->run();
    shell->stop();
    if (watcher.joinable()) {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        char zero = 0;
        (void)!::write(g_signal_pipe[1], &zero, 1);
        watcher.join();
    }
    app.attach_shell(nullptr);
    return code;
}

[[noreturn]] void app_run(int argc, char** argv, AppHooks hooks, DesktopRunner desktop) {
    std::vector<std::string> args(argv, argv + argc);
    auto options = parse_launch_options(args);
    if (!options) {
        std::fprintf(stderr,
                     "brevane: %s\nusage: brevane [--browser] [--port N] [--print-url-file PATH] [brevane://link]\n",
                     options.error().c_str());
        std::exit(2);
    }

    // The configuration is built first only because the guard and the logger
    // need the identifier; nothing else runs before it.
    std::optional<brevane_config::AppContext> context;
    run_on_big_stack(
        [&] { context.emplace(brevane_config::build_app_context(brevane_config::UiFileTable::embedded())); });

    auto paths = resolve_app_paths(context->config.identifier);
    if (!paths) throw std::runtime_error("Failed to setup app: " + paths.error());

    // 1. Single-instance guard: a second launch hands over and ends here, or
    // ends with an error when the program holding the data folder did not take it.
    Application* running = nullptr;
    auto guard = SingleInstanceGuard::acquire(
        SingleInstanceGuard::default_socket_path(context->config.identifier, paths->app_data_dir), args,
        [&running](const std::vector<std::string>& argv2, const std::string&) {
            if (running) running->on_second_instance(argv2);
        },
        ::geteuid());
    if (guard && (*guard)->handed_over()) std::exit(0);
    // Before anything opens the database, session.json or the log: a launch
    // the running instance did not take must not start beside it.
    auto lock = DataFolderLock::take(paths->app_data_dir);
    if (!lock && lock.error().busy) {
        std::string why = guard ? "" : " (" + guard.error() + ")";
        if (guard && *guard) (*guard)->release();
        std::fprintf(stderr, "brevane: %s and did not take this launch%s\n", lock.error().message.c_str(), why.c_str());
        std::exit(1);
    }
    if (!guard) log_warn("startup", "single-instance guard unavailable: " + guard.error());
    if (!lock) log_warn("startup", lock.error().message);

    // 2. Logger: brevane.log in the log directory and standard error.
    if (!set_log_dir(paths->log_dir)) log_warn("startup", "cannot open the log file in " + paths->log_dir.string());

    // 3-8. The plug-ins are part of the application object; the handlers follow.
    Application app(*context, std::move(hooks), *paths, args);
    running = &app;
    app.exec_self = [&guard, base = app.exec_self](const std::vector<std::string>& argv2) {
        if (guard && *guard) (*guard)->release();
        base(argv2);
    };

    std::optional<int> code;
    if (!options->browser && desktop) code = desktop(app, *options);
    if (!code) code = run_browser_shell(app, *options);
    running = nullptr;
    if (guard && *guard) (*guard)->release();
    std::fflush(nullptr);
    std::_Exit(*code);
}

}  // namespace brevane_lib::platform
