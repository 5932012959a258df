#pragma once
// Reading the body of a page call, the same in both shells.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brevane_lib::platform {

// The deepest nesting of arrays and objects a call's argument may have. A
// deeper body is refused before it is read into a tree: copying, printing
// and comparing a tree recurse once per level, and a call's body comes from
// outside the program.
inline constexpr int kMaxArgumentDepth = 512;

// A key given twice in one object of a call's arguments: the argument it is
// in (the key of the body's own object that holds it, or the key itself at
// the top) and the repeated key. The tree keeps only the last value, so the
// repeat is found while the text is read.
struct DuplicateKey {
    std::string argument;
    std::string key;
};

// An empty body is a call without arguments ({}); anything else must be one
// JSON object nested at most kMaxArgumentDepth deep. The error is the text
// the shells answer with 400. The first repeated key, if any, goes to
// `duplicate`; the command then answers it as its arguments' error.
std::expected<nlohmann::json, std::string> parse_call_body(std::string_view body,
                                                           std::optional<DuplicateKey>* duplicate = nullptr);

// One call as a shell hands it on: the command, its arguments read by
// parse_call_body's rules, and what the socket's message adds (the id the
// answer names, the kept texts the arguments name).
struct ReadCall {
    nlohmann::json id;  // the socket's number; null over HTTP
    std::string cmd;
    nlohmann::json args = nlohmann::json::object();
    std::optional<DuplicateKey> duplicate;
    std::string refs;  // the refs' JSON text; empty when there are none
};

// A call refused before it reaches a command: the status the HTTP bridge
// answers (400) and its text; `id` is the message's own when it can be read.
struct RefusedCall {
    nlohmann::json id;
    int status = 400;
    std::string error;
};

// A call over HTTP (the desktop shell's scheme or POST /ipc): the command
// from the path, the arguments from the body.
std::expected<ReadCall, RefusedCall> read_page_call(std::string cmd, std::string_view body);

// A call over the WebSocket: one message {"id", "cmd", "args"?, "refs"?}.
// Its arguments pass the same checks as a body over HTTP (depth, repeated
// keys); a key of the message itself given twice is refused.
std::expected<ReadCall, RefusedCall> read_page_call(std::string_view message);

// The top-level number "id" of a message, read without building its tree
// (for a refusal that must name it); null when it has none.
nlohmann::json page_call_id(std::string_view message);
// The command a bridge message names, read no further than its "cmd"; none
// when it names none as text before anything else goes wrong.
std::optional<std::string> page_call_cmd(std::string_view message);

}  // namespace brevane_lib::platform
