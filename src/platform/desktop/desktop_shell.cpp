#include "platform/desktop/desktop_shell.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <openssl/crypto.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/browser/browser_shell.hpp"
#include "platform/desktop/bridge_script.hpp"
#include "platform/desktop/main_loop.hpp"
#include "platform/call_body.hpp"
#include "platform/desktop/sign_in_window.hpp"
#include "platform/ipc.hpp"
#include "platform/log.hpp"
#include "ui_files.hpp"

namespace brevane_lib::platform::desktop {
namespace {

using Json = nlohmann::json;

bool is_own_page(const char* uri) { return uri && std::string_view(uri).starts_with(std::string(kOrigin) + "/"); }

class GtkAppWindow : public Window {
  public:
    GtkAppWindow(std::string label, GtkWindow* w) : label_(std::move(label)), w_(w) {}
    const std::string& label() const override { return label_; }
    void minimize() override {
        if (w_) gtk_window_iconify(w_);
    }
    void maximize() override {
        if (w_) gtk_window_maximize(w_);
    }
    void unmaximize() override {
        if (w_) gtk_window_unmaximize(w_);
    }
    void toggle_maximize() override { is_maximized() ? unmaximize() : maximize(); }
    bool is_maximized() const override { return w_ && gtk_window_is_maximized(w_); }
    bool is_minimized() const override {
        GdkWindow* g = w_ ? gtk_widget_get_window(GTK_WIDGET(w_)) : nullptr;
        return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED);
    }
    bool is_focused() const override { return w_ && gtk_window_is_active(w_); }
    bool is_visible() const override { return w_ && gtk_widget_get_visible(GTK_WIDGET(w_)); }
    void set_size(int width, int height) override {
        if (!w_) return;
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w_));
        gtk_window_resize(w_, std::max(1, width / scale), std::max(1, height / scale));
    }
    WindowSize inner_size() const override {
        if (!w_) return {};
        int w = 0, h = 0;
        gtk_window_get_size(w_, &w, &h);
        int s = gtk_widget_get_scale_factor(GTK_WIDGET(w_));
        return {w * s, h * s};
    }
    double scale_factor() const override { return w_ ? gtk_widget_get_scale_factor(GTK_WIDGET(w_)) : 1.0; }
    void show() override {
        if (w_) gtk_widget_show(GTK_WIDGET(w_));
    }
    void set_focus() override {
        ++focus_requests_;
        log_info("window", "focus requested for " + label_);
        if (w_) gtk_window_present_with_time(w_, GDK_CURRENT_TIME);
    }
    void start_dragging() override {
        if (!w_) return;
        GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w_));
        GdkSeat* seat = gdk_display_get_default_seat(d);
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return;
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(w_, 1, x, y, GDK_CURRENT_TIME);
    }
    void destroy() override {
        if (!w_) return;
        GtkWindow* w = w_;
        w_ = nullptr;
        gtk_widget_destroy(GTK_WIDGET(w));
    }
    void forget() { w_ = nullptr; }

  private:
    std::string label_;
    GtkWindow* w_;
    std::atomic<int> focus_requests_{0};
};

class DesktopShell : public ShellServices {
  public:
    explicit DesktopShell(Application& app) : app_(app), secret_(browser::new_launch_secret()) {}

    std::string name() const override { return "desktop"; }

    void deliver_event(const std::string& label, const std::string& event, const Json& payload) override {
        std::string js = "window.__BREVANE__&&window.__BREVANE__.dispatch(" + event_message(event, payload, true) + ")";
        on_main([this, label, js] {
            for (auto& [l, view] : views_) {
                if (!label.empty() && l != label) continue;
                // Events are for the program's own pages only.
                if (!is_own_page(webkit_web_view_get_uri(view))) continue;
                webkit_web_view_evaluate_javascript(view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
            }
        });
    }

    std::expected<std::string, std::string> clipboard_read() override {
        gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        std::string out = t ? t : "";
        g_free(t);
        return out;
    }
    std::expected<void, std::string> clipboard_write(const std::string& text) override {
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                               static_cast<gint>(text.size()));
        gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        return {};
    }

    std::expected<std::vector<std::filesystem::path>, std::string> file_dialog(const FileDialogOptions& o, bool save) {
        GtkFileChooserAction action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : o.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkFileChooserNative* d = gtk_file_chooser_native_new(
            o.title.empty() ? (save ? "Save" : "Open") : o.title.c_str(), window_, action, nullptr, nullptr);
        GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
        gtk_file_chooser_set_select_multiple(fc, !save && o.multiple);
        if (save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
        if (!o.default_path.empty()) {
            std::filesystem::path p(o.default_path);
            if (save) {
                if (p.has_parent_path()) gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
                gtk_file_chooser_set_current_name(fc, p.filename().c_str());
            } else if (std::filesystem::is_directory(p)) {
                gtk_file_chooser_set_current_folder(fc, p.c_str());
            }
        }
        for (const auto& f : o.filters) {
            GtkFileFilter* ff = gtk_file_filter_new();
            gtk_file_filter_set_name(ff, f.name.c_str());
            for (const auto& e : f.extensions) gtk_file_filter_add_pattern(ff, ("*." + e).c_str());
            gtk_file_chooser_add_filter(fc, ff);
        }
        std::vector<std::filesystem::path> out;
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
            GSList* files = gtk_file_chooser_get_filenames(fc);
            for (GSList* it = files; it; it = it->next) {
                out.emplace_back(static_cast<char*>(it->data));
                g_free(it->data);
            }
            g_slist_free(files);
        }
        g_object_unref(d);
        return out;
    }
    std::expected<std::vector<std::filesystem::path>, std::string> dialog_open(const FileDialogOptions& o) override {
        return file_dialog(o, false);
    }
    std::expected<std::vector<std::filesystem::path>, std::string> dialog_save(const FileDialogOptions& o) override {
        return file_dialog(o, true);
    }
    std::expected<void, std::string> dialog_message(const std::string& title, const std::string& message,
                                                    const std::string& kind) override {
        GtkMessageType t = kind == "error"     ? GTK_MESSAGE_ERROR
                           : kind == "warning" ? GTK_MESSAGE_WARNING
                                               : GTK_MESSAGE_INFO;
        GtkWidget* d = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, t, GTK_BUTTONS_OK, "%s", message.c_str());
        if (!title.empty()) gtk_window_set_title(GTK_WINDOW(d), title.c_str());
        gtk_dialog_run(GTK_DIALOG(d));
        gtk_widget_destroy(d);
        return {};
    }
    void post_to_main(std::function<void()> fn) override { on_main(std::move(fn)); }
    void quit() override {
        on_main([] { gtk_main_quit(); });
    }
    std::string webview_version() const override {
        return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
               std::to_string(webkit_get_micro_version());
    }

    int run(const LaunchOptions&);

  private:
    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
        static_cast<DesktopShell*>(self)->serve(request);
    }
    void serve(WebKitURISchemeRequest* request);
    static void finish(WebKitURISchemeRequest* request, int status, const std::string& type, std::string body);
    GtkWidget* create_main_window();
    void open_from_page(WebKitWebView* opener, WebKitNavigationAction* action);

    Application& app_;
    std::string secret_;
    GtkWindow* window_ = nullptr;
    std::shared_ptr<GtkAppWindow> main_;
    std::vector<std::pair<std::string, WebKitWebView*>> views_;
    // The page now in the webview; a new page load, a crash of its web
    // process or the window's end closes it (on the main thread).
    std::shared_ptr<PageConnection> page_ = std::make_shared<PageConnection>();
    void page_gone(bool another_follows) {
        auto gone = std::exchange(page_, another_follows ? std::make_shared<PageConnection>() : nullptr);
        if (gone) gone->close();
    }
};

void DesktopShell::finish(WebKitURISchemeRequest* request, int status, const std::string& type, std::string body) {
    auto* copy = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        copy->data(), copy->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, copy);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* res = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(res, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(res, type.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(h, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(res, h);
    webkit_uri_scheme_request_finish_with_response(request, res);
    g_object_unref(res);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void DesktopShell::serve(WebKitURISchemeRequest* request) {
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    const char* label_c = view ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), "brevane-label")) : nullptr;
    std::string label = label_c ? label_c : "";

    if (!path.starts_with("/ipc/")) {
        auto file = brevane_config::resolve_ui_file(app_.context().ui_files, path);
        if (!file) {
            log_error("startup", file.error());
            finish(request, 404, "text/plain", file.error());
            return;
        }
        finish(request, 200, file->content_type, std::string(file->data));
        return;
    }
    // The secret is injected into the program's own top frame only, so a
    // frame of another origin inside the page cannot make calls.
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* given = headers ? soup_message_headers_get_one(headers, "X-Brevane-Secret") : nullptr;
    if (!given || std::string_view(given).size() != secret_.size() ||
        CRYPTO_memcmp(given, secret_.data(), secret_.size()) != 0) {
        finish(request, 401, "text/plain", "missing or wrong launch secret");
        return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (!method || std::string_view(method) != "POST") {
        finish(request, 405, "text/plain", "use POST");
        return;
    }
    std::string body;
    if (GInputStream* in = webkit_uri_scheme_request_get_http_body(request)) {
        char buf[65536];
        gssize n;
        while ((n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr)) > 0)
            body.append(buf, static_cast<std::size_t>(n));
        g_object_unref(in);
    }
    char* key = g_uri_unescape_string(path.c_str() + 5, nullptr);
    auto read = read_page_call(key ? key : "", body);
    g_free(key);
    if (!read) {
        finish(request, read.error().status, "text/plain", read.error().error);
        return;
    }
    PageCall call;
    call.key = std::move(read->cmd);
    call.args = std::move(read->args);
    call.duplicate_key = std::move(read->duplicate);
    call.window_label = label;
    call.webview_label = label;
    // The calling webview decides the origin: only a page this program served
    // in the top frame counts as local.
    const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
    call.origin = {is_own_page(page), page ? page : ""};
    call.connection = page_;
    g_object_ref(request);
    app_.handle_call(std::move(call), [request](bool ok, Json value) {
        std::string text = answer_body(ok, value);
        on_main([request, text] {
            finish(request, 200, "application/json", text);
            g_object_unref(request);
        });
    });
}

void DesktopShell::open_from_page(WebKitWebView* opener, WebKitNavigationAction* action) {
    if (!is_own_page(webkit_web_view_get_uri(opener))) return;
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    std::string url = request && webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    // Only the web pages the link opener may open too.
    if (!(url.starts_with("http://") || url.starts_with("https://")) ||
        !brevane_config::opener_url_allowed(*app_.context().access, url)) {
        log_warn("window", "a page window was refused for " + app_.redact({url}).front());
        return;
    }
    open_page_window(url, app_.context().deep_link_schemes(), [this](std::string link) { app_.on_page_link(link); });
}

GtkWidget* DesktopShell::create_main_window() {
    const auto& cfg = app_.context().main_window();
    auto data_dir = app_.paths().app_data_dir / "webview";
    WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", (data_dir / "cache").c_str(), nullptr);
    WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(dm);
    g_object_unref(dm);
    webkit_web_context_register_uri_scheme(ctx, kScheme, &DesktopShell::on_scheme_request, this, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sm, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, kScheme);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    const gchar* allow[] = {"brevane-app://localhost/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script(secret_).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);

    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    g_object_set_data_full(G_OBJECT(view), "brevane-label", g_strdup(cfg.label.c_str()), g_free);
    WebKitSettings* s = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_enable_developer_extras(s, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(s, FALSE);
    // The link opener's fallback opens its window after the opener answered,
    // by then no longer in the click's turn; every window the page opens is
    // an outside page without commands (open_from_page).
    webkit_settings_set_javascript_can_open_windows_automatically(s, TRUE);

    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window_ = GTK_WINDOW(win);
    gtk_window_set_title(window_, cfg.title.c_str());
    gtk_window_set_default_size(window_, cfg.width, cfg.height);
    GdkGeometry hints{};
    hints.min_width = cfg.min_width;
    hints.min_height = cfg.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(window_, cfg.decorations);
    gtk_window_set_resizable(window_, cfg.resizable);
    if (cfg.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    const auto& icon = app_.context().default_icon_rgba;
    GdkPixbuf* pb =
        gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
    gtk_window_set_icon(window_, pb);
    g_object_unref(pb);
    gtk_container_add(GTK_CONTAINER(win), view);
    views_.emplace_back(cfg.label, WEBKIT_WEB_VIEW(view));

    main_ = std::make_shared<GtkAppWindow>(cfg.label, window_);
    app_.add_window(main_);

    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent e, gpointer self) {
                         auto* sh = static_cast<DesktopShell*>(self);
                         // The document before this one is gone: it was one page, the next is another.
                         if (e == WEBKIT_LOAD_COMMITTED) sh->page_gone(true);
                         if (e != WEBKIT_LOAD_STARTED && e != WEBKIT_LOAD_FINISHED) return;
                         const char* uri = webkit_web_view_get_uri(v);
                         const char* l = static_cast<const char*>(g_object_get_data(G_OBJECT(v), "brevane-label"));
                         sh->app_.on_page_load(e == WEBKIT_LOAD_FINISHED, uri ? uri : "", l ? l : "");
                     }),
                     this);
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
                         static_cast<DesktopShell*>(self)->page_gone(true);
                     }),
                     this);
    // A window the page opens (window.open, the link opener's fallback) is
    // a window of its own on an outside page, never one of the program's
    // pages: no bridge, no app scheme, no command granted to its label.
    g_signal_connect(view, "create",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitNavigationAction* action, gpointer self) -> GtkWidget* {
                         static_cast<DesktopShell*>(self)->open_from_page(v, action);
                         return nullptr;
                     }),
                     this);
    g_signal_connect(win, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         auto* sh = static_cast<DesktopShell*>(self);
                         if (sh->app_.has_listener("brevane://close-requested")) {
                             sh->app_.emit_to("main", "brevane://close-requested", Json::object());
                             return TRUE;
                         }
                         return FALSE;
                     }),
                     this);
    g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                         auto* sh = static_cast<DesktopShell*>(self);
                         sh->main_->forget();
                         sh->views_.clear();
                         sh->page_gone(false);
                         sh->window_ = nullptr;
                         sh->app_.request_exit(0);
                     }),
                     this);
    g_signal_connect(
        win, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEventConfigure*, gpointer self) -> gboolean {
            auto* sh = static_cast<DesktopShell*>(self);
            if (!sh->main_) return FALSE;
            auto size = sh->main_->inner_size();
            sh->app_.emit_to(
                "main", "brevane://window-resized",
                {{"width", size.width}, {"height", size.height}, {"maximized", sh->main_->is_maximized()}});
            return FALSE;
        }),
        this);
    if (cfg.maximized) gtk_window_maximize(window_);
    std::string url = std::string(kOrigin) + "/" + cfg.url;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
    return win;
}

int DesktopShell::run(const LaunchOptions&) {
    app_.attach_shell(this);
    app_.manage<SignInWindows>(make_gtk_sign_in_windows());
    GtkWidget* win = create_main_window();
    // The setup hook runs once the loop is ready, after the window exists.
    on_main([this] {
        try {
            if (auto r = app_.run_setup(); !r) throw std::runtime_error("Failed to setup app: " + r.error());
        } catch (const StartRefused& refused) {
            std::fprintf(stderr, "brevane: %s\n", refused.what());
            GtkWidget* dialog = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                                       "Brevane cannot start");
            gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", refused.what());
            gtk_dialog_run(GTK_DIALOG(dialog));
            gtk_widget_destroy(dialog);
            app_.request_exit(1);
        }
    });
    if (app_.context().main_window().visible) gtk_widget_show_all(win);
    g_unix_signal_add(
        SIGINT,
        +[](gpointer self) -> gboolean {
            static_cast<DesktopShell*>(self)->app_.request_exit(0);
            return G_SOURCE_REMOVE;
        },
        this);
    g_unix_signal_add(
        SIGTERM,
        +[](gpointer self) -> gboolean {
            static_cast<DesktopShell*>(self)->app_.request_exit(0);
            return G_SOURCE_REMOVE;
        },
        this);
    gtk_main();
    app_.attach_shell(nullptr);
    return app_.exit_code();
}

}  // namespace

std::optional<int> run_desktop_shell(Application& app, const LaunchOptions& options) {
    if (!gtk_init_check(nullptr, nullptr)) return std::nullopt;
    static DesktopShell* shell = new DesktopShell(app);  // lives until the process ends
    return shell->run(options);
}

}  // namespace brevane_lib::platform::desktop
