#pragma once
// The command bridge as the command bodies see it.
//
// Every own command of the web UI is one entry of the catalogue (name,
// argument keys and types, synchronous or task form), generated from
// src/commands/commands.txt; each area attaches its bodies from its own file
// (see lib/area.hpp).
// A catalogued name with no body attached answers an error naming the area
// that will provide it.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/catalogue.hpp"

namespace brevane_lib::platform {
class AppHandle;
class PageConnection;
}  // namespace brevane_lib::platform

namespace brevane_lib::lib {

using Json = nlohmann::json;
// A command answers a JSON value or an error text (sent to the UI as a JSON string).
using Outcome = std::expected<Json, std::string>;
// An answer whose objects keep the key order they were built in (a plain
// Json value always lists its keys sorted); both shells send it as it stands.
Json ordered_answer(const nlohmann::ordered_json& value);
template <class T>
using Decoded = std::expected<T, std::string>;

// One call as it reaches a command's wrapper.
class CommandCall {
  public:
    CommandCall(std::string name, Json args, bool bytes_payload, platform::AppHandle* app);

    const std::string& name() const { return name_; }
    // The application handle (AppState, events, paths, windows). Null only in
    // tests that exercise decoding alone.
    platform::AppHandle& app() const { return *app_; }
    platform::AppHandle* app_ptr() const { return app_; }
    const Json& raw_args() const { return args_; }

    // Decoders, one per type word of the catalogue. Each gives the value or
    // the full error text "invalid args `key` for command `name`: detail".
    Decoded<std::string> text(std::string_view key) const;
    Decoded<std::optional<std::string>> opt_text(std::string_view key) const;
    Decoded<std::int64_t> int64(std::string_view key) const;
    Decoded<std::optional<std::int64_t>> opt_int64(std::string_view key) const;
    Decoded<std::uint64_t> uint64(std::string_view key) const;
    Decoded<std::optional<std::uint64_t>> opt_uint64(std::string_view key) const;
    Decoded<std::uint32_t> uint32(std::string_view key) const;
    Decoded<std::uint16_t> uint16(std::string_view key) const;
    Decoded<bool> flag(std::string_view key) const;
    Decoded<std::optional<bool>> opt_flag(std::string_view key) const;
    Decoded<std::map<std::string, std::string>> map(std::string_view key) const;
    Decoded<std::optional<std::map<std::string, std::string>>> opt_map(std::string_view key) const;
    Decoded<std::optional<Json>> opt_json(std::string_view key) const;
    // JSON? without a copy: the value inside the call, or null for none.
    Decoded<const Json*> opt_json_ref(std::string_view key) const;
    Decoded<std::vector<std::string>> text_list(std::string_view key) const;
    Decoded<std::vector<std::int64_t>> int64_list(std::string_view key) const;

    // Required record: the reader converts the JSON value under key or gives
    // the JSON reader's detail ("missing field `x`", "invalid type: ...").
    template <class T>
    Decoded<T> record(std::string_view key,
                      const std::function<std::expected<T, std::string>(const Json&)>& reader) const {
        auto v = required_value(key);
        if (!v) return std::unexpected(v.error());
        auto r = reader(**v);
        if (!r) return std::unexpected(arg_error(key, r.error()));
        return std::move(*r);
    }
    // Optional record: absent or null gives none.
    template <class T>
    Decoded<std::optional<T>> opt_record(
        std::string_view key, const std::function<std::expected<T, std::string>(const Json&)>& reader) const {
        auto v = optional_value(key);
        if (!v) return std::unexpected(v.error());
        if (!*v) return std::optional<T>{};
        auto r = reader(**v);
        if (!r) return std::unexpected(arg_error(key, r.error()));
        return std::optional<T>(std::move(*r));
    }

    // The outer form of a record, enumeration or list argument, checked as
    // the type word says; the value stays inside the call. The optional form
    // gives null for none.
    Decoded<const Json*> record_form(std::string_view key, std::string_view type) const;
    Decoded<const Json*> opt_record_form(std::string_view key, std::string_view type) const;
    // A record's fields, read from a value that record_form checked.
    template <class T, class Reader>
    Decoded<T> read_record(std::string_view key, const Json& value, const Reader& reader) const {
        auto r = reader(value);
        if (!r) return std::unexpected(arg_error(key, r.error()));
        return std::move(*r);
    }

    // "invalid args `key` for command `name`: detail"
    std::string arg_error(std::string_view key, std::string_view detail) const;

    // For a body whose answer comes later from another thread (an I/O loop):
    // it takes the answer here and returns anything; the dispatcher then
    // leaves the call to the returned handle, which must be called once.
    std::function<void(Outcome)> answer_later();
    bool answers_later() const { return answers_later_; }
    void set_responder(std::function<void(bool, Json)> respond) { responder_ = std::move(respond); }
    // The calling page's connection to the program, or null (see platform::Invocation).
    const std::shared_ptr<platform::PageConnection>& page_connection() const { return connection_; }
    void set_page_connection(std::shared_ptr<platform::PageConnection> c) { connection_ = std::move(c); }

  private:
    Decoded<const Json*> required_value(std::string_view key) const;
    Decoded<const Json*> optional_value(std::string_view key) const;

    std::string name_;
    Json args_;
    bool bytes_payload_;
    platform::AppHandle* app_;
    std::shared_ptr<platform::PageConnection> connection_;
    std::function<void(bool, Json)> responder_;
    bool answers_later_ = false;
};

using Body = std::function<Outcome(CommandCall&)>;

using Form = cmd::Form;

// One catalogue entry.
struct CommandSpec {
    std::string_view name;
    Form form;
    std::string_view area;  // the area whose file provides the body, e.g. "items"
    bool takes_app;         // false for the 14 commands without the app handle
    std::vector<std::pair<std::string_view, std::string_view>> params;  // key, type word, in order
};

// The fixed catalogue of all commands, in table order.
const std::vector<CommandSpec>& catalogue();
// The human name of an area, used in "not available in this build (...)".
std::string_view area_title(std::string_view area);

// Checks every declared argument of `spec` in declared order against its
// type word and gives the first failure's full error text. Record types are
// checked for their outer form here; their fields are read by the body.
std::expected<void, std::string> check_args(const CommandSpec& spec, const CommandCall& call);

class CommandTable {
  public:
    // Attach the body of a catalogued command. Attaching an unknown name or
    // attaching twice is a programming error and aborts at start.
    // A body given the raw call: the dispatcher checks every argument first.
    void body(std::string_view name, Body fn);
    // A body given its typed arguments (C is a generated struct of
    // commands/args/<area>.gen.hpp): they are decoded once, in the body's
    // wrapper, with the same texts.
    template <class C, class F>
    void bind(F fn) {
        attach(
            C::name,
            [fn = std::move(fn)](CommandCall& call) -> Outcome {
                auto args = C::decode(call);
                if (!args) return std::unexpected(std::move(args.error()));
                return fn(call, *args);
            },
            true);
    }
    const CommandSpec* spec(std::string_view name) const;
    const Body* find_body(std::string_view name) const;
    // Whether the body decodes its own arguments (attached with bind).
    bool decodes_itself(std::string_view name) const;
    const std::vector<CommandSpec>& specs() const;

  private:
    struct Entry {
        Body fn;
        bool decodes = false;
    };
    void attach(std::string_view name, Body fn, bool decodes);
    std::map<std::string, Entry, std::less<>> bodies_;
};

}  // namespace brevane_lib::lib
