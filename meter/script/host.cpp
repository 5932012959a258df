#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "script/host_state.hpp"

namespace brevane_meter::script {

namespace detail {
HostState& state_of(duk_context* ctx) {
    duk_memory_functions f;
    duk_get_memory_functions(ctx, &f);
    return *static_cast<HostState*>(f.udata);
}
}  // namespace detail

namespace {

using detail::HostState;

constexpr const char* kFile = "script";                           // the file name errors blame
constexpr const char* kScripts = "scripts";                       // stash: compiled scripts by id
constexpr const char* kGlobal = "global";                         // stash: the global object with the built-ins
constexpr const char* kPrefix = "function (brevane, console) {";  // keeps the script's line 1 on line 1
constexpr const char* kEs5Hint =
    "; scripts are ECMAScript 5.1: no arrow functions, let, class, template literals, default parameters or "
    "destructuring";

// Every block carries its size in front, so the heap's use can be counted and capped.
constexpr std::size_t kHeader = alignof(std::max_align_t);

std::size_t block_size(void* ptr) {
    std::size_t size = 0;
    std::memcpy(&size, static_cast<unsigned char*>(ptr) - kHeader, sizeof size);
    return size;
}

void* heap_alloc(void* udata, duk_size_t size) {
    auto& h = *static_cast<HostState*>(udata);
    if (size > h.limit - h.used) return nullptr;  // the heap collects, then the script gets a RangeError
    auto* p = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (!p) return nullptr;
    std::memcpy(p, &size, sizeof size);
    h.used += size;
    return p + kHeader;
}

void heap_free(void* udata, void* ptr) {
    if (!ptr) return;
    auto& h = *static_cast<HostState*>(udata);
    h.used -= block_size(ptr);
    std::free(static_cast<unsigned char*>(ptr) - kHeader);
}

void* heap_realloc(void* udata, void* ptr, duk_size_t size) {
    if (!ptr) return heap_alloc(udata, size);
    if (size == 0) {
        heap_free(udata, ptr);
        return nullptr;
    }
    auto& h = *static_cast<HostState*>(udata);
    std::size_t old = block_size(ptr);
    if (size > old && size - old > h.limit - h.used) return nullptr;
    auto* p = static_cast<unsigned char*>(std::realloc(static_cast<unsigned char*>(ptr) - kHeader, size + kHeader));
    if (!p) return nullptr;
    std::memcpy(p, &size, sizeof size);
    h.used = h.used - old + size;
    return p + kHeader;
}

// Reached only by an error outside every protected call, which the host never makes.
void on_fatal(void*, const char* msg) {
    std::fprintf(stderr, "brevane-meter: script engine failure: %s\n", msg ? msg : "(no message)");
    std::abort();
}

// Scripts see a global object of the host's own (the scope) that inherits
// the built-ins: what a run assigns to global names, declared or not and
// built-in names too, lands on the scope and is swept off after the run.
// Compiled functions close over the scope they were made in, so a new scope
// comes with an empty list of compiled scripts.
duk_ret_t fresh_scope(duk_context* ctx, void*) {
    duk_push_heap_stash(ctx);
    duk_idx_t scope = duk_push_object(ctx);
    duk_get_prop_string(ctx, -2, kGlobal);
    duk_set_prototype(ctx, scope);
    duk_dup(ctx, scope);
    duk_put_prop_string(ctx, scope, "globalThis");
    duk_push_array(ctx);
    duk_put_prop_string(ctx, -3, kScripts);
    duk_set_global_object(ctx);
    duk_pop(ctx);
    return 0;
}

duk_ret_t setup(duk_context* ctx, void*) {
    detail::install_api(ctx);
    duk_push_heap_stash(ctx);
    duk_push_global_object(ctx);
    duk_put_prop_string(ctx, -2, kGlobal);
    duk_pop(ctx);
    return fresh_scope(ctx, nullptr);
}

struct CompileJob {
    const std::string* text;
    int id;
};

duk_ret_t compile(duk_context* ctx, void* udata) {
    auto& job = *static_cast<CompileJob*>(udata);
    duk_push_string(ctx, kFile);
    duk_compile_lstring_filename(ctx, DUK_COMPILE_FUNCTION, job.text->data(), job.text->size());
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, kScripts);
    duk_dup(ctx, -3);
    duk_put_prop_index(ctx, -2, duk_uarridx_t(job.id));
    duk_pop_3(ctx);
    return 0;
}

duk_ret_t call_script(duk_context* ctx, void* udata) {
    int id = *static_cast<int*>(udata);
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, kScripts);
    duk_get_prop_index(ctx, -1, duk_uarridx_t(id));
    duk_push_global_object(ctx);  // `this` of the script: the scope
    detail::push_api(ctx, detail::state_of(ctx));
    duk_call_method(ctx, 2);
    return 1;
}

duk_ret_t delete_key(duk_context* ctx, void*) {  // [object key]
    duk_del_prop(ctx, -2);
    return 0;
}

// Takes off the scope what the run put on it. Answers false when the scope
// cannot be made as it was (a name that will not go, another prototype).
duk_ret_t sweep_scope(duk_context* ctx, void*) {
    duk_push_global_object(ctx);
    duk_idx_t scope = duk_get_top_index(ctx);
    bool clean = true;
    duk_enum(ctx, scope, DUK_ENUM_OWN_PROPERTIES_ONLY | DUK_ENUM_INCLUDE_NONENUMERABLE | DUK_ENUM_INCLUDE_SYMBOLS);
    while (duk_next(ctx, -1, 0)) {
        if (duk_is_string(ctx, -1) && std::strcmp(duk_get_string(ctx, -1), "globalThis") == 0) {
            duk_pop(ctx);
            continue;
        }
        duk_dup(ctx, scope);
        duk_dup(ctx, -2);
        if (duk_safe_call(ctx, delete_key, nullptr, 2, 1) != DUK_EXEC_SUCCESS) clean = false;
        duk_pop_2(ctx);
    }
    duk_pop(ctx);
    duk_get_prop_string(ctx, scope, "globalThis");
    if (!duk_strict_equals(ctx, -1, scope)) clean = false;
    duk_pop(ctx);
    duk_get_prototype(ctx, scope);
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, kGlobal);
    if (!duk_strict_equals(ctx, -1, -3)) clean = false;
    duk_push_boolean(ctx, clean);
    return 1;
}

// Replaces the error on top with its text and, below it, its stack (for a
// compile error, its line number), either of them undefined when missing.
duk_ret_t describe(duk_context* ctx, void* udata) {
    bool compiling = *static_cast<bool*>(udata);
    duk_idx_t err = duk_get_top_index(ctx);
    duk_dup(ctx, err);
    duk_safe_to_string(ctx, -1);
    if (duk_is_error(ctx, err)) {
        duk_get_prop_string(ctx, err, compiling ? "lineNumber" : "stack");
        if (!duk_is_undefined(ctx, -1)) duk_safe_to_string(ctx, -1);
    } else {
        duk_push_undefined(ctx);
    }
    return 2;
}

// The line of the innermost frame of the script itself in a stack trace. The
// trace's first line is the error's own text, which the script chose.
long script_line(const std::string& stack) {
    std::string mark = std::string("(") + kFile + ":";
    auto frames = stack.find('\n');
    if (frames == std::string::npos) return 0;
    auto at = stack.find(mark, frames);
    if (at == std::string::npos) return 0;
    return std::strtol(stack.c_str() + at + mark.size(), nullptr, 10);
}

long line_count(const std::string& source) {
    long lines = 1;
    for (char c : source)
        if (c == '\n') ++lines;
    return lines;
}

std::string error_text(HostState& h, bool compiling, const std::string& source) {
    bool flag = compiling;
    bool read = duk_safe_call(h.ctx, describe, &flag, 1, 2) == DUK_EXEC_SUCCESS;
    std::string message =
        read && duk_is_string(h.ctx, -2) ? duk_get_string(h.ctx, -2) : "(the error could not be read)";
    std::string where = read && duk_is_string(h.ctx, -1) ? duk_get_string(h.ctx, -1) : "";
    duk_pop_2(h.ctx);
    long line = 0;
    if (compiling) {
        // The compiler puts "(line N)" in its message; the wrapper's closing line
        // is not the user's, so the number is taken and kept within the script.
        bool at_end = message.find("end of input") != std::string::npos;
        if (auto cut = message.rfind(" (line "); cut != std::string::npos) message.resize(cut);
        line = std::strtol(where.c_str(), nullptr, 10);
        line = std::min(line, line_count(source));
        std::string out = "script error: " + message;
        if (line > 0) out += " (line " + std::to_string(line) + (at_end ? ", end of input)" : ")");
        return out + kEs5Hint;
    }
    line = script_line(where);
    if (message == "Error: alloc failed")
        message += " (a script's heap holds at most " + std::to_string(h.limit >> 20) + " MiB)";
    std::string out = "script error: " + message;
    if (line > 0) out += " (line " + std::to_string(line) + ")";
    return out;
}

}  // namespace

Host::Host() : Host(kDefaultHeapLimit) {}

Host::Host(std::size_t heap_limit) : state_(std::make_unique<HostState>()) {
    state_->limit = heap_limit;
    state_->ctx = duk_create_heap(heap_alloc, heap_realloc, heap_free, state_.get(), on_fatal);
    if (!state_->ctx) throw std::runtime_error("script engine: the heap could not be created");
    if (duk_safe_call(state_->ctx, setup, nullptr, 0, 1) != DUK_EXEC_SUCCESS) {
        duk_destroy_heap(state_->ctx);
        throw std::runtime_error("script engine: the heap could not be set up");
    }
    duk_pop(state_->ctx);
}

Host::~Host() {
    if (state_ && state_->ctx) duk_destroy_heap(state_->ctx);
}

Host::Host(Host&&) noexcept = default;

Host& Host::operator=(Host&& other) noexcept {
    if (this != &other) {
        if (state_ && state_->ctx) duk_destroy_heap(state_->ctx);
        state_ = std::move(other.state_);
    }
    return *this;
}

std::expected<void, std::string> Host::run(const std::string& source, Env& env) {
    HostState& h = *state_;
    auto found = h.scripts.find(source);
    if (found == h.scripts.end()) {
        HostState::Compiled compiled;
        std::string wrapped = kPrefix + source + "\n}";
        CompileJob job{&wrapped, h.next_id};
        if (duk_safe_call(h.ctx, compile, &job, 0, 1) == DUK_EXEC_SUCCESS) {
            compiled.id = h.next_id++;
            duk_pop(h.ctx);
        } else {
            compiled.error = error_text(h, true, source);
        }
        found = h.scripts.emplace(source, std::move(compiled)).first;
    }
    if (!found->second.error.empty()) return std::unexpected(found->second.error);

    if (env.response)
        parse_head(env.response->head, h.headers);
    else
        h.headers.clear();
    h.env = &env;
    int id = found->second.id;
    std::string failure;
    if (duk_safe_call(h.ctx, call_script, &id, 0, 1) == DUK_EXEC_SUCCESS)
        duk_pop(h.ctx);
    else
        failure = error_text(h, false, source);
    h.env = nullptr;
    bool clean = duk_safe_call(h.ctx, sweep_scope, nullptr, 0, 1) == DUK_EXEC_SUCCESS && duk_get_boolean(h.ctx, -1);
    duk_pop(h.ctx);
    if (!clean) {
        // Rare: a script pinned something to the scope. The next runs get a new
        // one, and every script is compiled again inside it.
        bool renewed = duk_safe_call(h.ctx, fresh_scope, nullptr, 0, 1) == DUK_EXEC_SUCCESS;
        duk_pop(h.ctx);
        h.scripts.clear();
        h.next_id = 0;
        if (!renewed) return std::unexpected("script error: the scripts' global object could not be renewed");
    }
    if (!failure.empty()) return std::unexpected(failure);
    return {};
}

std::size_t Host::memory_in_use() {
    // Twice: the first pass may only run finalizers that free more.
    duk_gc(state_->ctx, 0);
    duk_gc(state_->ctx, 0);
    return state_->used;
}

}  // namespace brevane_meter::script
