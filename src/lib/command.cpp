#include "lib/command.hpp"

#include <cstdio>
#include <cstdlib>

#include "commands/catalogue.hpp"
#include "platform/ipc.hpp"
#include "support/json/strict.hpp"

namespace brevane_lib::lib {

Json ordered_answer(const nlohmann::ordered_json& value) {
    return platform::json_text_answer(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

namespace sj = support::json;

CommandCall::CommandCall(std::string name, Json args, bool bytes_payload, platform::AppHandle* app)
    : name_(std::move(name)), args_(std::move(args)), bytes_payload_(bytes_payload), app_(app) {}

std::function<void(Outcome)> CommandCall::answer_later() {
    answers_later_ = true;
    return [respond = responder_](Outcome out) {
        if (!respond) return;
        if (out)
            respond(true, std::move(*out));
        else
            respond(false, Json(std::move(out.error())));
    };
}

std::string CommandCall::arg_error(std::string_view key, std::string_view detail) const {
    return "invalid args `" + std::string(key) + "` for command `" + name_ + "`: " + std::string(detail);
}

Decoded<const Json*> CommandCall::required_value(std::string_view key) const {
    if (bytes_payload_)
        return std::unexpected(arg_error(key, "command " + name_ + " expected a value for key " + std::string(key) +
                                                  " but the IPC call used a bytes payload"));
    if (key.empty())
        return std::unexpected(
            arg_error(key, "command " + name_ + " has an argument with no name with a non-optional value"));
    if (args_.is_object()) {
        auto it = args_.find(key);
        if (it != args_.end()) return &*it;
    }
    return std::unexpected(arg_error(key, "command " + name_ + " missing required key " + std::string(key)));
}

Decoded<const Json*> CommandCall::optional_value(std::string_view key) const {
    if (bytes_payload_)
        return std::unexpected(arg_error(key, "command " + name_ + " expected a value for key " + std::string(key) +
                                                  " but the IPC call used a bytes payload"));
    if (args_.is_object()) {
        auto it = args_.find(key);
        if (it != args_.end() && !it->is_null()) return &*it;
    }
    return static_cast<const Json*>(nullptr);
}

namespace {

template <class T>
Decoded<T> req(const CommandCall& c, std::string_view key, Decoded<const Json*> v, sj::Read<T> (*read)(const Json&)) {
    if (!v) return std::unexpected(v.error());
    auto r = read(**v);
    if (!r) return std::unexpected(c.arg_error(key, r.error()));
    return std::move(*r);
}

template <class T>
Decoded<std::optional<T>> opt(const CommandCall& c, std::string_view key, Decoded<const Json*> v,
                              sj::Read<T> (*read)(const Json&)) {
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::optional<T>{};
    auto r = read(**v);
    if (!r) return std::unexpected(c.arg_error(key, r.error()));
    return std::optional<T>(std::move(*r));
}

}  // namespace

Decoded<std::string> CommandCall::text(std::string_view key) const {
    return req<std::string>(*this, key, required_value(key), sj::as_text);
}
Decoded<std::optional<std::string>> CommandCall::opt_text(std::string_view key) const {
    return opt<std::string>(*this, key, optional_value(key), sj::as_text);
}
Decoded<std::int64_t> CommandCall::int64(std::string_view key) const {
    return req<std::int64_t>(*this, key, required_value(key), sj::as_int<std::int64_t>);
}
Decoded<std::optional<std::int64_t>> CommandCall::opt_int64(std::string_view key) const {
    return opt<std::int64_t>(*this, key, optional_value(key), sj::as_int<std::int64_t>);
}
Decoded<std::uint64_t> CommandCall::uint64(std::string_view key) const {
    return req<std::uint64_t>(*this, key, required_value(key), sj::as_int<std::uint64_t>);
}
Decoded<std::optional<std::uint64_t>> CommandCall::opt_uint64(std::string_view key) const {
    return opt<std::uint64_t>(*this, key, optional_value(key), sj::as_int<std::uint64_t>);
}
Decoded<std::uint32_t> CommandCall::uint32(std::string_view key) const {
    return req<std::uint32_t>(*this, key, required_value(key), sj::as_int<std::uint32_t>);
}
Decoded<std::uint16_t> CommandCall::uint16(std::string_view key) const {
    return req<std::uint16_t>(*this, key, required_value(key), sj::as_int<std::uint16_t>);
}
Decoded<bool> CommandCall::flag(std::string_view key) const {
    return req<bool>(*this, key, required_value(key), sj::as_flag);
}
Decoded<std::optional<bool>> CommandCall::opt_flag(std::string_view key) const {
    return opt<bool>(*this, key, optional_value(key), sj::as_flag);
}
Decoded<std::map<std::string, std::string>> CommandCall::map(std::string_view key) const {
    return req<std::map<std::string, std::string>>(*this, key, required_value(key), sj::as_text_map);
}
Decoded<std::optional<std::map<std::string, std::string>>> CommandCall::opt_map(std::string_view key) const {
    return opt<std::map<std::string, std::string>>(*this, key, optional_value(key), sj::as_text_map);
}
Decoded<std::optional<Json>> CommandCall::opt_json(std::string_view key) const {
    auto v = optional_value(key);
    if (!v) return std::unexpected(v.error());
    if (!*v) return std::optional<Json>{};
    return std::optional<Json>(**v);
}
Decoded<const Json*> CommandCall::opt_json_ref(std::string_view key) const { return optional_value(key); }
Decoded<std::vector<std::string>> CommandCall::text_list(std::string_view key) const {
    return req<std::vector<std::string>>(*this, key, required_value(key), sj::as_text_list);
}
Decoded<std::vector<std::int64_t>> CommandCall::int64_list(std::string_view key) const {
    return req<std::vector<std::int64_t>>(*this, key, required_value(key), sj::as_i64_list);
}

namespace {

// Outer form of a record (object or positional array) or of a list of them.
std::expected<void, std::string> check_record_form(const Json& v, std::string_view type) {
    constexpr std::string_view list_suffix = " list";
    if (type.size() > list_suffix.size() && type.ends_with(list_suffix)) {
        auto element = type.substr(0, type.size() - list_suffix.size());
        if (!v.is_array()) return std::unexpected(sj::invalid_type(v, "a sequence"));
        for (const auto& e : v) {
            auto r = check_record_form(e, element);
            if (!r) return r;
        }
        return {};
    }
    if (const auto* shape = cmd::shape(type)) {
        if (shape->kind == cmd::ShapeKind::Enum) {
            auto r = sj::as_variant(v, std::vector<std::string_view>(shape->variants.begin(), shape->variants.end()));
            if (!r) return std::unexpected(r.error());
            return {};
        }
        // A text, or the one-key map form of the same name; the record's reader tells them apart.
        if (!v.is_string() && !v.is_object()) return std::unexpected(sj::invalid_type(v, shape->expect));
        return {};
    }
    if (!v.is_object() && !v.is_array()) return std::unexpected(sj::invalid_type(v, "struct " + std::string(type)));
    return {};
}

template <class D>
std::expected<void, std::string> ok_or(const D& d) {
    if (!d) return std::unexpected(d.error());
    return {};
}

}  // namespace

Decoded<const Json*> CommandCall::record_form(std::string_view key, std::string_view type) const {
    auto v = required_value(key);
    if (!v) return v;
    if (auto f = check_record_form(**v, type); !f) return std::unexpected(arg_error(key, f.error()));
    return v;
}

Decoded<const Json*> CommandCall::opt_record_form(std::string_view key, std::string_view type) const {
    auto v = optional_value(key);
    if (!v || !*v) return v;
    if (auto f = check_record_form(**v, type); !f) return std::unexpected(arg_error(key, f.error()));
    return v;
}

std::expected<void, std::string> check_args(const CommandSpec& spec, const CommandCall& call) {
    for (const auto& [key, type] : spec.params) {
        std::expected<void, std::string> r;
        if (type == "text")
            r = ok_or(call.text(key));
        else if (type == "text?")
            r = ok_or(call.opt_text(key));
        else if (type == "int64")
            r = ok_or(call.int64(key));
        else if (type == "int64?")
            r = ok_or(call.opt_int64(key));
        else if (type == "uint64")
            r = ok_or(call.uint64(key));
        else if (type == "uint64?")
            r = ok_or(call.opt_uint64(key));
        else if (type == "uint32")
            r = ok_or(call.uint32(key));
        else if (type == "uint16")
            r = ok_or(call.uint16(key));
        else if (type == "flag")
            r = ok_or(call.flag(key));
        else if (type == "flag?")
            r = ok_or(call.opt_flag(key));
        else if (type == "map")
            r = ok_or(call.map(key));
        else if (type == "map?")
            r = ok_or(call.opt_map(key));
        else if (type == "JSON?")
            r = ok_or(call.opt_json(key));
        else if (type == "text list")
            r = ok_or(call.text_list(key));
        else if (type == "int64 list")
            r = ok_or(call.int64_list(key));
        else if (type.ends_with("?"))
            r = ok_or(call.opt_record_form(key, type.substr(0, type.size() - 1)));
        else
            r = ok_or(call.record_form(key, type));
        if (!r) return r;
    }
    return {};
}

void CommandTable::body(std::string_view name, Body fn) { attach(name, std::move(fn), false); }

void CommandTable::attach(std::string_view name, Body fn, bool decodes) {
    if (!spec(name)) {
        std::fprintf(stderr, "command table: no catalogued command %.*s\n", int(name.size()), name.data());
        std::abort();
    }
    if (!bodies_.emplace(std::string(name), Entry{std::move(fn), decodes}).second) {
        std::fprintf(stderr, "command table: body of %.*s attached twice\n", int(name.size()), name.data());
        std::abort();
    }
}

const CommandSpec* CommandTable::spec(std::string_view name) const {
    // Every command name is 8 to 32 bytes long.
    if (name.size() < 8 || name.size() > 32) return nullptr;
    for (const auto& s : catalogue())
        if (s.name == name) return &s;
    return nullptr;
}

const Body* CommandTable::find_body(std::string_view name) const {
    auto it = bodies_.find(name);
    return it == bodies_.end() ? nullptr : &it->second.fn;
}

bool CommandTable::decodes_itself(std::string_view name) const {
    auto it = bodies_.find(name);
    return it != bodies_.end() && it->second.decodes;
}

const std::vector<CommandSpec>& CommandTable::specs() const { return catalogue(); }

}  // namespace brevane_lib::lib
