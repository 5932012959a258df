#pragma once
// What the heap's native functions share with the Host. Script errors unwind
// native frames with longjmp, which skips C++ destructors, so native code keeps
// its text in the scratch members here rather than in locals.
#include <duktape.h>

#include <cstddef>
#include <string>
#include <unordered_map>

#include "script/headers.hpp"
#include "script/script.hpp"

namespace brevane_meter::script::detail {

struct HostState {
    duk_context* ctx = nullptr;
    std::size_t used = 0;   // bytes the heap holds now
    std::size_t limit = 0;  // allocations past this fail inside the script
    Env* env = nullptr;     // bound only while a script runs
    HeaderList headers;     // the bound response's, parsed once per run
    std::string key, text;  // native functions' scratch

    struct Compiled {
        int id = -1;        // index in the stash's list of compiled scripts
        std::string error;  // set when the text does not compile
    };
    std::unordered_map<std::string, Compiled> scripts;
    int next_id = 0;
};

HostState& state_of(duk_context* ctx);

// Puts the shared native functions in the heap stash (once per heap).
void install_api(duk_context* ctx);
// Pushes a fresh `brevane` object, then a fresh `console` object, for the bound Env.
void push_api(duk_context* ctx, HostState& h);

}  // namespace brevane_meter::script::detail
