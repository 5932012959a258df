#pragma once
// The application handle every command, hook and background task receives:
// managed state, events to the page, paths, windows and the worker pool.

#include <cxxabi.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ipc.hpp"
#include "platform/window.hpp"

namespace brevane_config {
struct AppContext;
}

namespace brevane_lib::platform {

struct AppPaths {
    std::filesystem::path app_data_dir;  // $XDG_DATA_HOME/com.ravokin.brevane
    std::filesystem::path log_dir;       // <app_data_dir>/logs
};

// A start that cannot go on for a reason the user can mend (the database
// file cannot be used). The shells end the program with its message on
// standard error, the desktop shell also in a dialog, instead of a crash
// report.
struct StartRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A type's name as written in the source ("brevane_lib::...::McpState"), for
// errors that name a type.
inline std::string type_display_name(const std::type_info& type) {
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string text = status == 0 && name ? name : type.name();
    std::free(name);
    return text;
}

class AppHandle {
  public:
    virtual ~AppHandle() = default;

    // Events to the page(s).
    virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
    virtual void emit_to(std::string_view window_label, std::string_view event, const nlohmann::json& payload) = 0;
    // An event whose payload keeps the key order it was built in (a plain
    // json value lists its keys sorted).
    void emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) {
        emit(event, json_text_answer(payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)));
    }

    virtual const AppPaths& paths() const = 0;

    // Runs fn on the asynchronous runtime's worker threads.
    virtual void spawn(std::function<void()> fn) = 0;

    // The window with this label ("main"), or nullptr. Its operations must be
    // called on the event loop's thread (the setup hook runs there).
    virtual std::shared_ptr<Window> window(std::string_view label) const {
        (void)label;
        return nullptr;
    }
    // The built-in configuration (version, identifier, window settings); nullptr in fakes.
    virtual const brevane_config::AppContext* app_context() const { return nullptr; }
    // The process's command line, program path first.
    virtual std::vector<std::string> launch_args() const { return {}; }
    // The installed webview runtime's version text, or an error text.
    virtual std::string webview_version() const { return "unknown (no webview)"; }

    // Managed state, by type.
    // A replaced state ends after the lock is let go: its end may wait for
    // threads that look state up.
    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::shared_ptr<void> replaced = std::static_pointer_cast<void>(std::move(value));
        std::lock_guard lock(state_mutex_);
        states_[std::type_index(typeid(T))].swap(replaced);
    }
    template <class T>
    T* try_state() const {
        std::lock_guard lock(state_mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
    }
    // Strict lookup: an unregistered type is an unrecoverable error, named
    // by the type's own (demangled) name.
    template <class T>
    T& state() const {
        if (T* p = try_state<T>()) return *p;
        throw std::logic_error("state() called before manage() for " + type_display_name(typeid(T)));
    }

  private:
    mutable std::mutex state_mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace brevane_lib::platform
