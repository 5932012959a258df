// Loaded into the desktop program by GTK_MODULES=/path/libbrevane_bench_page_probe.so.
// Once the program's web view has finished loading its page, runs the async
// function body in $BREVANE_PROBE_SCRIPT there and writes the string it returns
// (or "error: ...") to $BREVANE_PROBE_OUT. Bench use only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string g_script;
std::string g_out;
bool g_started = false;

void write_out(const std::string& text) {
    std::string tmp = g_out + ".part";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << text;
    }
    // Renamed into place so the reader never sees half a result.
    std::rename(tmp.c_str(), g_out.c_str());
}

WebKitWebView* find_view(GtkWidget* w) {
    if (WEBKIT_IS_WEB_VIEW(w)) return WEBKIT_WEB_VIEW(w);
    if (!GTK_IS_CONTAINER(w)) return nullptr;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
    WebKitWebView* found = nullptr;
    for (GList* k = kids; k && !found; k = k->next) found = find_view(GTK_WIDGET(k->data));
    g_list_free(kids);
    return found;
}

void on_done(GObject* source, GAsyncResult* res, gpointer) {
    GError* err = nullptr;
    JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &err);
    if (!v) {
        write_out(std::string("error: ") + (err ? err->message : "no result"));
        if (err) g_error_free(err);
        return;
    }
    char* s = jsc_value_to_string(v);
    write_out(s ? s : "");
    g_free(s);
    g_object_unref(v);
}

gboolean poll(gpointer) {
    if (g_started) return G_SOURCE_REMOVE;
    GList* tops = gtk_window_list_toplevels();
    WebKitWebView* view = nullptr;
    for (GList* t = tops; t && !view; t = t->next) view = find_view(GTK_WIDGET(t->data));
    g_list_free(tops);
    if (!view || webkit_web_view_is_loading(view) || !webkit_web_view_get_uri(view)) return G_SOURCE_CONTINUE;
    g_started = true;
    webkit_web_view_call_async_javascript_function(view, g_script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                   on_done, nullptr);
    return G_SOURCE_REMOVE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
    const char* script = std::getenv("BREVANE_PROBE_SCRIPT");
    const char* out = std::getenv("BREVANE_PROBE_OUT");
    if (!script || !out) return;
    std::ifstream f(script, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    g_script = ss.str();
    g_out = out;
    g_timeout_add(50, poll, nullptr);
}
