#include "platform/desktop/sign_in_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/main_loop.hpp"
#include "platform/log.hpp"

namespace brevane_lib::platform::desktop {
namespace {

// The web context of every outside page of this run (sign-ins, pages the
// program's page opened), apart from the program's own pages: no app scheme,
// no bridge script, nothing kept on disk. Main thread only.
WebKitWebContext* outside_context() {
    static WebKitWebContext* context = webkit_web_context_new_ephemeral();
    return context;
}

// A top-level window with a view in the outside context: no developer tools,
// no clipboard for scripts, and its pages open no further windows.
std::pair<GtkWidget*, WebKitWebView*> outside_page_window(const char* title, const char* label, int width, int height) {
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", outside_context(), nullptr));
    WebKitSettings* s = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    webkit_settings_set_enable_developer_extras(s, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(s, FALSE);
    g_signal_connect(
        view, "create",
        G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }), nullptr);
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), title);
    gtk_window_set_default_size(GTK_WINDOW(win), width, height);
    gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
    gtk_widget_set_name(win, label);
    gtk_container_add(GTK_CONTAINER(win), view);
    return {win, WEBKIT_WEB_VIEW(view)};
}

// The URL a navigation (or new-window) decision is about.
const char* decision_uri(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return nullptr;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    return request ? webkit_uri_request_get_uri(request) : nullptr;
}

// The single-use answer of one sign-in: whoever takes it first answers.
struct Slot {
    std::mutex m;
    SignInWindows::Done done;
    void complete(std::expected<std::string, std::string> r) {
        SignInWindows::Done d;
        {
            std::lock_guard lock(m);
            d = std::move(done);
            done = nullptr;
        }
        if (d) d(std::move(r));
    }
};

class GtkSignInWindows;

struct Open {
    GtkSignInWindows* owner = nullptr;
    GtkWidget* window = nullptr;
    std::shared_ptr<Slot> slot;
    std::string prefix;
};

class GtkSignInWindows final : public SignInWindows {
  public:
    void open(std::string url, std::string redirect_prefix, Done done) override {
        auto slot = std::make_shared<Slot>();
        slot->done = std::move(done);
        on_main([this, url = std::move(url), prefix = std::move(redirect_prefix), slot] {
            close_now();
            create(url, prefix, slot);
        });
    }
    void close() override {
        on_main([this] { close_now(); });
    }

  private:
    // Main thread only, as everything below.
    void close_now() {
        if (!current_) return;
        Open* o = current_;
        current_ = nullptr;
        o->slot->complete(std::unexpected(std::string("sign-in window closed")));
        gtk_widget_destroy(o->window);
    }

    void create(const std::string& url, const std::string& prefix, std::shared_ptr<Slot> slot) {
        auto [win, view] = outside_page_window("Sign in", kSignInWindowLabel, 480, 720);
        auto* o = new Open{this, win, std::move(slot), prefix};
        current_ = o;
        g_object_set_data_full(G_OBJECT(win), "brevane-sign-in", o, [](gpointer p) { delete static_cast<Open*>(p); });
        g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkSignInWindows::on_decide_policy), o);
        g_signal_connect(
            win, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                static_cast<Open*>(p)->slot->complete(std::unexpected(std::string("sign-in window closed")));
                return FALSE;
            }),
            o);
        g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                             auto* o = static_cast<Open*>(p);
                             o->slot->complete(std::unexpected(std::string("sign-in window closed")));
                             o->owner->forget(o);
                         }),
                         o);
        webkit_web_view_load_uri(view, url.c_str());
        gtk_widget_show_all(win);
        log_info("oauth", "sign-in window opened");
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer p) {
        auto* o = static_cast<Open*>(p);
        const char* uri = decision_uri(decision, type);
        if (!uri || !std::string_view(uri).starts_with(o->prefix)) return FALSE;
        // The redirect URI itself is never loaded.
        webkit_policy_decision_ignore(decision);
        o->slot->complete(std::string(uri));
        GtkWidget* win = o->window;
        GtkSignInWindows* owner = o->owner;
        on_main([owner, win] { owner->close_if_current(win); });
        return TRUE;
    }

  public:
    void forget(Open* o) {
        if (current_ == o) current_ = nullptr;
    }
    void close_if_current(GtkWidget* win) {
        if (current_ && current_->window == win) close_now();
    }

  private:
    Open* current_ = nullptr;
};

// What a page window hands on: its links of the program's own schemes.
struct PageWindow {
    std::vector<std::string> schemes;
    std::function<void(std::string)> deep_link;
};

gboolean on_page_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                               gpointer p) {
    const char* uri = decision_uri(decision, type);
    if (!uri) return FALSE;
    auto* w = static_cast<PageWindow*>(p);
    std::string_view u(uri);
    for (const auto& scheme : w->schemes) {
        if (!u.starts_with(scheme + ":")) continue;
        // The program's own link (a sign-in's result) goes to the program,
        // as the system hands it over from a browser; it is never loaded.
        webkit_policy_decision_ignore(decision);
        w->deep_link(std::string(u));
        return TRUE;
    }
    return FALSE;
}

}  // namespace

std::shared_ptr<SignInWindows> make_gtk_sign_in_windows() { return std::make_shared<GtkSignInWindows>(); }

void open_page_window(const std::string& url, std::vector<std::string> schemes,
                      std::function<void(std::string)> deep_link) {
    auto [win, view] = outside_page_window(url.c_str(), kPageWindowLabel, 1000, 760);
    auto* w = new PageWindow{std::move(schemes), std::move(deep_link)};
    g_object_set_data_full(G_OBJECT(win), "brevane-page-window", w,
                           [](gpointer p) { delete static_cast<PageWindow*>(p); });
    g_signal_connect(view, "decide-policy", G_CALLBACK(&on_page_decide_policy), w);
    // The window's title is its page's.
    g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer win) {
                         const char* t = webkit_web_view_get_title(v);
                         if (t && *t) gtk_window_set_title(GTK_WINDOW(win), t);
                     }),
                     win);
    webkit_web_view_load_uri(view, url.c_str());
    gtk_widget_show_all(win);
    log_info("window", "page window opened");
}

}  // namespace brevane_lib::platform::desktop
