#pragma once
// Work handed to the GTK main loop from any thread.

#include <glib.h>

#include <functional>

namespace brevane_lib::platform::desktop {

// Runs `fn` once on the main loop's thread, on its next idle turn.
inline void on_main(std::function<void()> fn) {
    auto* box = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        box, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

}  // namespace brevane_lib::platform::desktop
