#include "platform/call_body.hpp"

#include <unordered_set>
#include <vector>

namespace brevane_lib::platform {

namespace {

// Whether arrays and objects nest at most `limit` deep in the text. Strings
// are skipped with their escapes, so brackets inside them do not count; the
// text need not be valid JSON (the parser judges that after).
bool nesting_within(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

std::string too_deep() { return "the body nests deeper than " + std::to_string(kMaxArgumentDepth) + " levels"; }

// Reads JSON text whose nesting was checked, noting repeated keys as it goes.
// The arguments' own keys stand at `args_depth` (1: the text is the
// arguments; 2: they are the "args" of a socket's message, whose own keys are
// at depth 1). A repeat inside the arguments goes to `duplicate`, a repeat of
// the message's own keys to `repeated`.
nlohmann::json read_watching(std::string_view text, int args_depth, std::optional<DuplicateKey>* duplicate,
                             std::string* repeated) {
    if (!duplicate && !repeated) return nlohmann::json::parse(text, nullptr, false);
    // The keys seen in each open object (an array holds an empty entry), the
    // message's key being read and the argument being read.
    std::vector<std::unordered_set<std::string>> open;
    std::string top, argument;
    nlohmann::json::parser_callback_t watch = [&](int depth, nlohmann::json::parse_event_t event,
                                                  nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        switch (event) {
            case E::object_start:
            case E::array_start: open.emplace_back(); break;
            case E::object_end:
            case E::array_end:
                if (!open.empty()) open.pop_back();
                break;
            case E::key: {
                if (open.empty() || !parsed.is_string()) break;
                const auto& key = parsed.get_ref<const std::string&>();
                if (depth == 1) top = key;
                if (depth == args_depth) argument = key;
                if (open.back().insert(key).second) break;
                if (depth < args_depth) {
                    if (repeated && repeated->empty()) *repeated = key;
                } else if ((args_depth == 1 || top == "args") && duplicate && !*duplicate) {
                    *duplicate = DuplicateKey{argument, key};
                }
                break;
            }
            case E::value: break;
        }
        return true;
    };
    return nlohmann::json::parse(text, watch, false);
}

// Finds the message's top-level "id" while the parser walks the text; no
// tree is built, so any depth is read in constant stack.
struct IdScan : nlohmann::json::json_sax_t {
    int depth = 0;
    bool at_id = false;
    nlohmann::json id;

    bool scalar(nlohmann::json value) {
        if (at_id && id.is_null() && value.is_number_integer()) id = std::move(value);
        at_id = false;
        return true;
    }
    bool null() override { return scalar(nullptr); }
    bool boolean(bool) override { return scalar(nullptr); }
    bool number_integer(number_integer_t v) override { return scalar(v); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(v); }
    bool number_float(number_float_t, const string_t&) override { return scalar(nullptr); }
    bool string(string_t&) override { return scalar(nullptr); }
    bool binary(binary_t&) override { return scalar(nullptr); }
    bool start_object(std::size_t) override {
        at_id = false;
        ++depth;
        return true;
    }
    bool key(string_t& k) override {
        at_id = depth == 1 && k == "id";
        return true;
    }
    bool end_object() override {
        --depth;
        return true;
    }
    bool start_array(std::size_t) override {
        at_id = false;
        ++depth;
        return true;
    }
    bool end_array() override {
        --depth;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

std::expected<nlohmann::json, std::string> parse_call_body(std::string_view body,
                                                           std::optional<DuplicateKey>* duplicate) {
    if (duplicate) duplicate->reset();
    if (body.empty()) return nlohmann::json::object();
    if (!nesting_within(body, kMaxArgumentDepth)) return std::unexpected(too_deep());
    auto args = read_watching(body, 1, duplicate, nullptr);
    if (args.is_discarded() || !args.is_object()) return std::unexpected(std::string("the body must be a JSON object"));
    return args;
}

std::expected<ReadCall, RefusedCall> read_page_call(std::string cmd, std::string_view body) {
    ReadCall call;
    auto args = parse_call_body(body, &call.duplicate);
    if (!args) return std::unexpected(RefusedCall{nullptr, 400, std::move(args.error())});
    call.cmd = std::move(cmd);
    call.args = std::move(*args);
    return call;
}

namespace {

// The message's own "cmd", read up to it and no further.
struct CmdScan : nlohmann::json_sax<nlohmann::json> {
    int depth = 0;
    bool at_cmd = false;
    std::optional<std::string> cmd;
    bool null() override { return at(false); }
    bool boolean(bool) override { return at(false); }
    bool number_integer(number_integer_t) override { return at(false); }
    bool number_unsigned(number_unsigned_t) override { return at(false); }
    bool number_float(number_float_t, const string_t&) override { return at(false); }
    bool string(string_t& s) override {
        if (at_cmd) {
            cmd = std::move(s);
            return false;  // found: the rest is not read
        }
        return true;
    }
    bool binary(binary_t&) override { return at(false); }
    bool start_object(std::size_t) override {
        if (at_cmd) return false;
        ++depth;
        return true;
    }
    bool key(string_t& k) override {
        at_cmd = depth == 1 && k == "cmd";
        return true;
    }
    bool end_object() override {
        --depth;
        return true;
    }
    bool start_array(std::size_t) override { return at(false); }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
    bool at(bool) {
        // A "cmd" that is not text is no command name.
        return !at_cmd;
    }
};

}  // namespace

std::optional<std::string> page_call_cmd(std::string_view message) {
    CmdScan scan;
    nlohmann::json::sax_parse(message, &scan, nlohmann::json::input_format_t::json, false);
    return std::move(scan.cmd);
}

nlohmann::json page_call_id(std::string_view message) {
    IdScan scan;
    nlohmann::json::sax_parse(message, &scan);
    return std::move(scan.id);
}

std::expected<ReadCall, RefusedCall> read_page_call(std::string_view message) {
    const std::string form = "a call is a JSON object with a number \"id\" and a text \"cmd\"";
    // The message's own object is one level above its arguments.
    if (!nesting_within(message, kMaxArgumentDepth + 1))
        return std::unexpected(RefusedCall{page_call_id(message), 400, too_deep()});
    ReadCall call;
    std::string repeated;
    auto msg = read_watching(message, 2, &call.duplicate, &repeated);
    if (msg.is_discarded() || !msg.is_object()) return std::unexpected(RefusedCall{nullptr, 400, form});
    auto id = msg.find("id");
    if (id != msg.end()) call.id = std::move(*id);
    if (!repeated.empty())
        return std::unexpected(RefusedCall{call.id.is_number_integer() ? call.id : nlohmann::json(), 400,
                                           "the call gives \"" + repeated + "\" twice"});
    auto cmd = msg.find("cmd");
    if (!call.id.is_number_integer() || cmd == msg.end() || !cmd->is_string())
        return std::unexpected(RefusedCall{std::move(call.id), 400, form});
    call.cmd = std::move(cmd->get_ref<std::string&>());
    if (auto args = msg.find("args"); args != msg.end()) call.args = std::move(*args);
    if (!call.args.is_object())
        return std::unexpected(RefusedCall{std::move(call.id), 400, "the body must be a JSON object"});
    if (auto refs = msg.find("refs"); refs != msg.end() && !refs->is_null()) call.refs = refs->dump();
    return call;
}

}  // namespace brevane_lib::platform
