// The native side of the `brevane` object. Each function finds the Env of the
// run in progress through the heap's state, so an object a script kept from an
// earlier run can never reach that run's (long gone) Env.
#include <string_view>

#include "script/host_state.hpp"

namespace brevane_meter::script::detail {
namespace {

constexpr const char* kApi = "api";  // stash key of the shared functions

// Script errors leave native frames by longjmp: C++ work that may throw runs
// here, and only its verdict crosses back.
template <class F>
bool guarded(F&& f) noexcept {
    try {
        f();
        return true;
    } catch (...) {
        return false;
    }
}

void out_of_memory(duk_context* ctx) { (void)duk_error(ctx, DUK_ERR_RANGE_ERROR, "out of memory"); }

Env& bound(duk_context* ctx, HostState& h) {
    if (!h.env) (void)duk_error(ctx, DUK_ERR_ERROR, "the brevane API was used after its script ended");
    return *h.env;
}

const Response& bound_response(duk_context* ctx, HostState& h, const char* fn) {
    Env& env = bound(ctx, h);
    if (!env.response) (void)duk_error(ctx, DUK_ERR_ERROR, "%s: there is no response before the step runs", fn);
    return *env.response;
}

// Copies argument 0, which must be text, into h.key.
void take_name(duk_context* ctx, HostState& h, const char* fn, const char* what) {
    if (!duk_is_string(ctx, 0)) (void)duk_error(ctx, DUK_ERR_TYPE_ERROR, "%s: the %s name must be text", fn, what);
    duk_size_t n = 0;
    const char* p = duk_get_lstring(ctx, 0, &n);
    if (!guarded([&] { h.key.assign(p, n); })) out_of_memory(ctx);
}

duk_ret_t encode_json(duk_context* ctx, void*) {
    duk_json_encode(ctx, -1);
    return 1;
}

duk_ret_t decode_json(duk_context* ctx, void*) {
    duk_json_decode(ctx, -1);
    return 1;
}

// Pushes the text that stands for value `idx`: JSON for plain objects and
// arrays, the usual conversion for the rest. A log line falls back to the
// plain conversion where JSON fails (a cycle); a stored value must not.
void push_text(duk_context* ctx, duk_idx_t idx, bool for_log) {
    duk_dup(ctx, idx);
    if (duk_is_string(ctx, -1)) return;
    if (duk_is_object(ctx, -1) && !duk_is_function(ctx, -1) && !duk_is_error(ctx, -1)) {
        if (!for_log) {
            duk_json_encode(ctx, -1);
            if (duk_is_string(ctx, -1)) return;
        } else if (duk_safe_call(ctx, encode_json, nullptr, 1, 1) == DUK_EXEC_SUCCESS && duk_is_string(ctx, -1)) {
            return;
        }
        duk_pop(ctx);
        duk_dup(ctx, idx);  // nothing JSON can show
    }
    if (for_log)
        duk_safe_to_string(ctx, -1);
    else
        duk_to_string(ctx, -1);
}

duk_ret_t vars_get(duk_context* ctx) {
    HostState& h = state_of(ctx);
    Env& env = bound(ctx, h);
    take_name(ctx, h, "brevane.vars.get", "variable");
    auto it = env.vars.find(h.key);
    if (it == env.vars.end()) return 0;
    duk_push_lstring(ctx, it->second.data(), it->second.size());
    return 1;
}

duk_ret_t vars_set(duk_context* ctx) {
    HostState& h = state_of(ctx);
    Env& env = bound(ctx, h);
    take_name(ctx, h, "brevane.vars.set", "variable");
    if (duk_is_undefined(ctx, 1))
        return duk_error(ctx, DUK_ERR_TYPE_ERROR,
                         "brevane.vars.set: the value of \"%s\" is undefined (brevane.vars.unset removes a variable)",
                         h.key.c_str());
    push_text(ctx, 1, false);
    duk_size_t n = 0;
    const char* p = duk_get_lstring(ctx, -1, &n);
    if (!guarded([&] { env.vars[h.key].assign(p, n); })) out_of_memory(ctx);
    return 0;
}

duk_ret_t vars_has(duk_context* ctx) {
    HostState& h = state_of(ctx);
    Env& env = bound(ctx, h);
    take_name(ctx, h, "brevane.vars.has", "variable");
    duk_push_boolean(ctx, env.vars.contains(h.key));
    return 1;
}

duk_ret_t vars_unset(duk_context* ctx) {
    HostState& h = state_of(ctx);
    Env& env = bound(ctx, h);
    take_name(ctx, h, "brevane.vars.unset", "variable");
    env.vars.erase(h.key);
    return 0;
}

duk_ret_t log(duk_context* ctx) {
    HostState& h = state_of(ctx);
    Env& env = bound(ctx, h);
    duk_idx_t n = duk_get_top(ctx);
    duk_push_string(ctx, " ");
    for (duk_idx_t i = 0; i < n; ++i) push_text(ctx, i, true);
    duk_join(ctx, n);
    if (!env.log) return 0;
    duk_size_t len = 0;
    const char* p = duk_get_lstring(ctx, -1, &len);
    if (!guarded([&] {
            h.text.assign(p, len);
            env.log(h.text);
        }))
        return duk_error(ctx, DUK_ERR_ERROR, "brevane.log: the log line could not be written");
    return 0;
}

duk_ret_t test(duk_context* ctx) {
    HostState& h = state_of(ctx);
    bound(ctx, h);
    bool passed = false;
    if (duk_is_function(ctx, 1)) {
        duk_dup(ctx, 1);
        passed = duk_pcall(ctx, 0) == DUK_EXEC_SUCCESS && !(duk_is_boolean(ctx, -1) && !duk_get_boolean(ctx, -1));
        duk_pop(ctx);
    } else {
        passed = duk_to_boolean(ctx, 1);
    }
    duk_dup(ctx, 0);
    duk_size_t n = 0;
    const char* name = duk_safe_to_lstring(ctx, -1, &n);
    Env& env = bound(ctx, h);
    if (!guarded([&] { env.tests.emplace_back(std::string(name, n), passed); })) out_of_memory(ctx);
    duk_push_boolean(ctx, passed);
    return 1;
}

duk_ret_t response_json(duk_context* ctx) {
    HostState& h = state_of(ctx);
    const Response& r = bound_response(ctx, h, "brevane.response.json()");
    if (r.body.empty())
        return duk_error(ctx, DUK_ERR_SYNTAX_ERROR, "brevane.response.json(): the body is empty, not JSON");
    duk_push_lstring(ctx, r.body.data(), r.body.size());
    if (duk_safe_call(ctx, decode_json, nullptr, 1, 1) != DUK_EXEC_SUCCESS) {
        if (duk_is_error(ctx, -1)) duk_get_prop_string(ctx, -1, "message");
        return duk_error(ctx, DUK_ERR_SYNTAX_ERROR, "brevane.response.json(): the body is not JSON (%s)",
                         duk_safe_to_string(ctx, -1));
    }
    return 1;
}

duk_ret_t response_header(duk_context* ctx) {
    HostState& h = state_of(ctx);
    bound_response(ctx, h, "brevane.response.header()");
    if (!duk_is_string(ctx, 0))
        return duk_error(ctx, DUK_ERR_TYPE_ERROR, "brevane.response.header: the header name must be text");
    duk_size_t n = 0;
    const char* p = duk_get_lstring(ctx, 0, &n);
    const std::string* v = find_header(h.headers, std::string_view(p, n));
    if (!v) return 0;
    duk_push_lstring(ctx, v->data(), v->size());
    return 1;
}

struct Native {
    const char* key;
    duk_c_function fn;
    duk_idx_t nargs;
};
constexpr Native kNatives[] = {
    {"varsGet", vars_get, 1},  {"varsSet", vars_set, 2}, {"varsHas", vars_has, 1},   {"varsUnset", vars_unset, 1},
    {"log", log, DUK_VARARGS}, {"test", test, 2},        {"json", response_json, 0}, {"header", response_header, 1},
};

// Copies fns[from] to the object on top of the stack as `to`.
void share(duk_context* ctx, duk_idx_t fns, const char* from, const char* to) {
    duk_get_prop_string(ctx, fns, from);
    duk_put_prop_string(ctx, -2, to);
}

}  // namespace

void install_api(duk_context* ctx) {
    duk_push_heap_stash(ctx);
    duk_push_bare_object(ctx);
    for (const Native& n : kNatives) {
        duk_push_c_function(ctx, n.fn, n.nargs);
        duk_freeze(ctx, -1);  // shared by every run: nothing may be left on them
        duk_put_prop_string(ctx, -2, n.key);
    }
    duk_put_prop_string(ctx, -2, kApi);
    duk_pop(ctx);
}

void push_api(duk_context* ctx, HostState& h) {
    Env& env = *h.env;
    duk_idx_t brevane = duk_push_object(ctx);
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, kApi);
    duk_idx_t fns = duk_get_top_index(ctx);

    duk_push_object(ctx);
    share(ctx, fns, "varsGet", "get");
    share(ctx, fns, "varsSet", "set");
    share(ctx, fns, "varsHas", "has");
    share(ctx, fns, "varsUnset", "unset");
    duk_put_prop_string(ctx, brevane, "vars");

    duk_push_object(ctx);
    duk_push_number(ctx, double(env.vu));
    duk_put_prop_string(ctx, -2, "id");
    duk_push_number(ctx, double(env.iteration));
    duk_put_prop_string(ctx, -2, "iteration");
    duk_push_lstring(ctx, env.group.data(), env.group.size());
    duk_put_prop_string(ctx, -2, "group");
    duk_put_prop_string(ctx, brevane, "vu");

    duk_dup(ctx, brevane);
    share(ctx, fns, "log", "log");
    share(ctx, fns, "test", "test");
    duk_pop(ctx);

    if (const Response* r = env.response) {
        duk_push_object(ctx);
        duk_push_int(ctx, r->status);
        duk_put_prop_string(ctx, -2, "status");
        duk_push_lstring(ctx, r->body.data(), r->body.size());
        duk_put_prop_string(ctx, -2, "body");
        duk_push_object(ctx);
        for (auto& [name, value] : h.headers) {
            duk_push_lstring(ctx, value.data(), value.size());
            duk_put_prop_lstring(ctx, -2, name.data(), name.size());
        }
        duk_put_prop_string(ctx, -2, "headers");
        duk_push_number(ctx, r->time_ms);
        duk_put_prop_string(ctx, -2, "time");
        duk_push_number(ctx, double(r->bytes));
        duk_put_prop_string(ctx, -2, "size");
        share(ctx, fns, "json", "json");
        share(ctx, fns, "header", "header");
        duk_put_prop_string(ctx, brevane, "response");
    }

    duk_push_object(ctx);  // console, for scripts carried over from elsewhere
    for (const char* name : {"log", "info", "warn", "error", "debug"}) share(ctx, fns, "log", name);
    duk_remove(ctx, fns);
    duk_remove(ctx, fns - 1);  // the stash
}

}  // namespace brevane_meter::script::detail
