// Over 800 lines on purpose: one build-time program whose reader, checks and
// writers all work on the one parsed description; nothing else links it.
//
// Reads commands.txt and writes what is derived from it: the catalogue rows
// (one C++ source), the plug-in commands' rows (one header, one source), one
// header of typed argument records per area, the answer records with their
// writers (one header, one source) and the page's TypeScript declarations.
// Runs on the build machine; every output is rewritten only when its bytes
// change, so an unchanged description rebuilds nothing.
//
//   brevane_commands_gen <commands.txt> <out-dir> [<commands.gen.ts>]

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Param {
    std::string key, type;
};

struct Command {
    std::string name, form, area, answer;
    bool takes_app = true;
    std::vector<Param> params;
    int line = 0;
};

struct Area {
    std::string name, title;
    bool provided = false;
};

// One field of a described record, in declared order (the order of its
// array form and of the keys its writer puts out).
struct RecordField {
    std::string key, type;                // type without its "?"
    bool nullable = false;                // "type?": none when absent or null
    bool may_be_left_out = false;         // "key?": the writer leaves out none or an empty list
    std::optional<std::string> fallback;  // "=value": kept when absent (with "?", when null too)
};

struct Record {
    std::string name, cpp, reader, include, expect, ts;
    bool list_reader = false;
    // order=document: the build's reader reports faults as the document's
    // keys come (a missing key after the last one) and reads an array by its
    // positions, as support/json/fields.hpp does for the older records.
    bool document_order = false;
    bool string_shape = false;
    bool described = false;  // a field list was given
    std::vector<RecordField> fields;
    int line = 0;
    // Described without a reader of its own: the build writes its struct,
    // its strict reader read_<name> and its text writer to_json_text
    // (commands/records.gen.hpp), in the namespace of cpp=.
    bool generated = false;
};

// One key of an answer record, in the order the record writes its keys.
struct AnswerField {
    std::string key, type;
    bool may_be_left_out = false;  // "key?": written only when it has a value
};

struct AnswerRecord {
    std::string name;
    std::vector<AnswerField> fields;
    int line = 0;
};

// One command of a plug-in of the page's window framework ("plugin:<plugin>|<command>").
struct PluginCommand {
    std::string plugin, command, body, grant;
    int line = 0;
};

// The values of one argument a plug-in admits.
struct PluginScope {
    std::string plugin, key;
    std::vector<std::string> allow;
    int line = 0;
};

struct Description {
    std::vector<Area> areas;
    std::vector<Record> records;
    std::vector<AnswerRecord> answers;
    std::vector<std::pair<std::string, std::vector<std::string>>> enums;
    std::vector<std::pair<std::string, std::string>> ts_types;
    std::vector<Command> commands;
    std::vector<PluginCommand> plugins;
    std::vector<PluginScope> scopes;
};

[[noreturn]] void fail(const std::string& file, int line, const std::string& what) {
    std::fprintf(stderr, "%s:%d: %s\n", file.c_str(), line, what.c_str());
    std::exit(1);
}

std::string trim(std::string s) {
    auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Splits on blanks; "..." is one token (quotes removed); key="..." keeps the key.
std::vector<std::string> tokens(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false, any = false;
    for (char c : s) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (any) out.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur += c;
            any = true;
        }
    }
    if (any) out.push_back(cur);
    return out;
}

// "<key>:<type>,..." as written between a line's parentheses.
std::vector<Param> key_types(const std::string& file, int line, const std::string& list) {
    std::vector<Param> out;
    std::size_t pos = 0;
    while (!list.empty() && pos <= list.size()) {
        auto comma = list.find(',', pos);
        auto one = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        auto colon = one.find(':');
        if (colon == std::string::npos) fail(file, line, "a key without a type: " + one);
        out.push_back({trim(one.substr(0, colon)), trim(one.substr(colon + 1))});
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return out;
}

// "HttpRequestOptions" -> "http_request_options".
std::string snake(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') {
            if (!out.empty()) out += '_';
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    return out;
}

// "infrastructure::http::HttpRequestOptions" -> "infrastructure::http".
std::string cpp_namespace(const std::string& cpp) {
    auto at = cpp.rfind("::");
    return at == std::string::npos ? std::string() : cpp.substr(0, at);
}

std::string cpp_leaf(const std::string& cpp) {
    auto at = cpp.rfind("::");
    return at == std::string::npos ? cpp : cpp.substr(at + 2);
}

Description read_description(const std::string& file) {
    std::ifstream in(file);
    if (!in) fail(file, 0, "cannot read");
    Description d;
    std::string raw;
    int n = 0;
    while (std::getline(in, raw)) {
        ++n;
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        auto t = tokens(line);
        if (t[0] == "area") {
            if (t.size() < 3) fail(file, n, "area <name> \"<title>\" [provided]");
            d.areas.push_back({t[1], t[2], t.size() > 3 && t[3] == "provided"});
        } else if (t[0] == "record") {
            Record r;
            r.line = n;
            if (auto open = line.find('('); open != std::string::npos) {
                auto close = line.rfind(')');
                if (close == std::string::npos || close < open) fail(file, n, "record <Name> ... (<key>:<type>,...)");
                r.described = true;
                for (auto& [key, type] : key_types(file, n, line.substr(open + 1, close - open - 1))) {
                    RecordField f{key, type};
                    if (f.key.ends_with('?')) {
                        f.key.pop_back();
                        f.may_be_left_out = true;
                    }
                    if (auto eq = f.type.find('='); eq != std::string::npos) {
                        f.fallback = trim(f.type.substr(eq + 1));
                        f.type = trim(f.type.substr(0, eq));
                    }
                    if (f.type.ends_with('?')) {
                        f.type.pop_back();
                        f.nullable = true;
                    }
                    r.fields.push_back(f);
                }
                t = tokens(line.substr(0, open));
            }
            r.name = t.at(1);
            for (std::size_t i = 2; i < t.size(); ++i) {
                auto eq = t[i].find('=');
                if (eq == std::string::npos) fail(file, n, "expected key=value: " + t[i]);
                auto k = t[i].substr(0, eq), v = t[i].substr(eq + 1);
                if (k == "cpp")
                    r.cpp = v;
                else if (k == "read")
                    r.reader = v;
                else if (k == "read-list")
                    r.reader = v, r.list_reader = true;
                else if (k == "include")
                    r.include = v;
                else if (k == "shape" && v == "string")
                    r.string_shape = true;
                else if (k == "expect")
                    r.expect = v;
                else if (k == "order" && v == "document")
                    r.document_order = true;
                else if (k == "ts")
                    r.ts = v;
                else
                    fail(file, n, "unknown record key " + k);
            }
            if (!r.reader.empty() && (r.cpp.empty() || r.include.empty()))
                fail(file, n, "a record with a reader needs cpp= and include=");
            // Described without cpp= and a reader: a shape the page sends
            // inside another record, which that record's reader reads.
            if (r.described && r.reader.empty() && !r.string_shape && !r.cpp.empty()) {
                if (!r.include.empty()) fail(file, n, "a record the build writes has no include=");
                r.generated = true;
                r.reader = cpp_namespace(r.cpp) + "::read_" + snake(r.name);
                r.include = "commands/records.gen.hpp";
            }
            d.records.push_back(r);
        } else if (t[0] == "enum") {
            if (t.size() < 3) fail(file, n, "enum <Name> <variant>...");
            d.enums.emplace_back(t[1], std::vector<std::string>(t.begin() + 2, t.end()));
        } else if (t[0] == "answer") {
            auto open = line.find('('), close = line.rfind(')');
            if (t.size() < 2 || open == std::string::npos || close == std::string::npos || close < open)
                fail(file, n, "answer <Name> (<key>:<type>,...)");
            AnswerRecord a;
            a.name = t[1];
            a.line = n;
            for (auto& [key, type] : key_types(file, n, line.substr(open + 1, close - open - 1))) {
                AnswerField f{key, type};
                if (f.key.ends_with('?')) {
                    f.key.pop_back();
                    f.may_be_left_out = true;
                }
                a.fields.push_back(f);
            }
            d.answers.push_back(a);
        } else if (t[0] == "plugin") {
            if (t.size() < 5 || !t[2].starts_with("body=") || !t[3].starts_with("grant="))
                fail(file, n, "plugin <plug-in> body=<body> grant=<grant> <command>...");
            for (std::size_t i = 4; i < t.size(); ++i)
                d.plugins.push_back({t[1], t[i], t[2].substr(5), t[3].substr(6), n});
        } else if (t[0] == "scope") {
            if (t.size() < 4) fail(file, n, "scope <plug-in> <key> <pattern>...");
            d.scopes.push_back({t[1], t[2], std::vector<std::string>(t.begin() + 3, t.end()), n});
        } else if (t[0] == "tstype") {
            auto eq = line.find('=');
            if (t.size() < 4 || eq == std::string::npos) fail(file, n, "tstype <Name> = <type>");
            d.ts_types.emplace_back(t[1], trim(line.substr(eq + 1)));
        } else {
            Command c;
            c.line = n;
            auto open = line.find('('), close = line.find(')'), arrow = line.find("->");
            if (open == std::string::npos || close == std::string::npos || arrow == std::string::npos || close < open ||
                arrow < close)
                fail(file, n, "<command> <sync|task|inline> <area> [no-app] (<params>) -> <answer>");
            auto head = tokens(line.substr(0, open));
            if (head.size() < 3 || head.size() > 4) fail(file, n, "bad command head");
            c.name = head[0];
            c.form = head[1];
            c.area = head[2];
            if (head.size() == 4) {
                if (head[3] != "no-app") fail(file, n, "unknown flag " + head[3]);
                c.takes_app = false;
            }
            if (c.form != "sync" && c.form != "task" && c.form != "inline")
                fail(file, n, "form must be sync, task or inline");
            c.params = key_types(file, n, line.substr(open + 1, close - open - 1));
            c.answer = trim(line.substr(arrow + 2));
            d.commands.push_back(c);
        }
    }
    return d;
}

// ---- types ----

struct TypeWord {
    std::string base;  // "text", "SaveItemArgs", ...
    bool optional = false;
    bool list = false;
};

TypeWord parse_type(std::string t) {
    TypeWord w;
    if (!t.empty() && t.back() == '?') {
        w.optional = true;
        t.pop_back();
    }
    if (t.size() > 5 && t.ends_with(" list")) {
        w.list = true;
        t.resize(t.size() - 5);
    }
    w.base = t;
    return w;
}

const std::map<std::string, std::string>& scalar_decoders() {
    // decoder type word -> (C++ type) ; the CommandCall member has the word's name.
    static const std::map<std::string, std::string> m = {
        {"text", "std::string"},
        {"text?", "std::optional<std::string>"},
        {"int64", "std::int64_t"},
        {"int64?", "std::optional<std::int64_t>"},
        {"uint64", "std::uint64_t"},
        {"uint64?", "std::optional<std::uint64_t>"},
        {"uint32", "std::uint32_t"},
        {"uint16", "std::uint16_t"},
        {"flag", "bool"},
        {"flag?", "std::optional<bool>"},
        {"map", "std::map<std::string, std::string>"},
        {"map?", "std::optional<std::map<std::string, std::string>>"},
        {"JSON?", "const lib::Json*"},
        {"text list", "std::vector<std::string>"},
        {"int64 list", "std::vector<std::int64_t>"},
    };
    return m;
}

const std::map<std::string, std::string>& scalar_calls() {
    static const std::map<std::string, std::string> m = {
        {"text", "text"},
        {"text?", "opt_text"},
        {"int64", "int64"},
        {"int64?", "opt_int64"},
        {"uint64", "uint64"},
        {"uint64?", "opt_uint64"},
        {"uint32", "uint32"},
        {"uint16", "uint16"},
        {"flag", "flag"},
        {"flag?", "opt_flag"},
        {"map", "map"},
        {"map?", "opt_map"},
        {"JSON?", "opt_json_ref"},
        {"text list", "text_list"},
        {"int64 list", "int64_list"},
    };
    return m;
}

const Record* find_record(const Description& d, const std::string& name) {
    for (const auto& r : d.records)
        if (r.name == name) return &r;
    return nullptr;
}

bool is_enum(const Description& d, const std::string& name) {
    return std::any_of(d.enums.begin(), d.enums.end(), [&](const auto& e) { return e.first == name; });
}

std::string member_name(const std::string& key) {
    static const std::set<std::string> reserved = {"default", "delete", "new",      "class", "namespace", "operator",
                                                   "private", "public", "template", "this",  "union",     "register"};
    std::string out;
    for (char c : key) {
        if (c >= 'A' && c <= 'Z') {
            out += '_';
            out += static_cast<char>(c - 'A' + 'a');
        } else {
            out += c;
        }
    }
    if (reserved.count(out)) out += '_';
    return out;
}

void write_if_changed(const fs::path& path, const std::string& text) {
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream old;
            old << in.rdbuf();
            if (old.str() == text) return;
        }
    }
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
        std::exit(1);
    }
}

const std::set<std::string>& answer_scalars() {
    static const std::set<std::string> s = {"text", "int64", "uint64", "flag"};
    return s;
}

const AnswerRecord* find_answer(const Description& d, const std::string& name) {
    for (const auto& a : d.answers)
        if (a.name == name) return &a;
    return nullptr;
}

// Every answer record's fields have known types; a record it holds is
// described above it, so the header declares it first.
void check_answers(const Description& d, const std::string& file) {
    std::set<std::string> seen;
    for (const auto& a : d.answers) {
        if (seen.count(a.name)) fail(file, a.line, "answer record twice: " + a.name);
        for (const auto& [name, type] : d.ts_types)
            if (name == a.name) fail(file, a.line, "an answer record and a tstype share the name " + name);
        std::set<std::string> keys;
        for (const auto& f : a.fields) {
            if (!keys.insert(f.key).second) fail(file, a.line, "key twice: " + f.key);
            auto w = parse_type(f.type);
            if (!answer_scalars().count(w.base) && !seen.count(w.base))
                fail(file, a.line, "unknown answer type " + f.type + " (a record is described before it is used)");
            if (w.optional && f.may_be_left_out)
                fail(file, a.line, "a key that may be left out is not also null: " + f.key);
        }
        seen.insert(a.name);
    }
}

bool word_of(const std::string& s, const char* also) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || std::strchr(also, c))) return false;
    return true;
}

// The grants a plug-in line may name; the permission tables give each its meaning.
const std::set<std::string>& plugin_grants() {
    static const std::set<std::string> g = {"main"};
    return g;
}

void check_plugins(const Description& d, const std::string& file) {
    std::set<std::string> keys;
    std::map<std::string, std::pair<std::string, std::string>> seen;  // plug-in: body, grant
    for (const auto& p : d.plugins) {
        if (!word_of(p.plugin, "-")) fail(file, p.line, "a plug-in name is of a-z, 0-9 and -: " + p.plugin);
        if (!word_of(p.command, "_")) fail(file, p.line, "a plug-in command is of a-z, 0-9 and _: " + p.command);
        if (!word_of(p.body, "_")) fail(file, p.line, "a body is of a-z, 0-9 and _: " + p.body);
        if (!plugin_grants().count(p.grant)) fail(file, p.line, "unknown grant " + p.grant);
        if (!keys.insert("plugin:" + p.plugin + "|" + p.command).second)
            fail(file, p.line, "plug-in command twice: " + p.plugin + "|" + p.command);
        auto [it, first] = seen.emplace(p.plugin, std::make_pair(p.body, p.grant));
        if (!first && it->second != std::make_pair(p.body, p.grant))
            fail(file, p.line, "the lines of plug-in " + p.plugin + " name another body or grant");
    }
    std::set<std::string> scoped;
    for (const auto& s : d.scopes) {
        if (!seen.count(s.plugin)) fail(file, s.line, "a scope of an unknown plug-in: " + s.plugin);
        if (!scoped.insert(s.plugin).second) fail(file, s.line, "a second scope of plug-in " + s.plugin);
    }
}

void check_records(const Description& d, const std::string& file);

void check(const Description& d, const std::string& file) {
    check_answers(d, file);
    check_records(d, file);
    check_plugins(d, file);
    std::set<std::string> areas, names;
    for (const auto& a : d.areas)
        if (!areas.insert(a.name).second) fail(file, 0, "area twice: " + a.name);
    for (const auto& c : d.commands) {
        if (!names.insert(c.name).second) fail(file, c.line, "command twice: " + c.name);
        if (c.name.size() < 8 || c.name.size() > 32) fail(file, c.line, "a command name has 8 to 32 bytes");
        if (!areas.count(c.area)) fail(file, c.line, "unknown area " + c.area);
        std::set<std::string> keys;
        for (const auto& p : c.params) {
            if (!keys.insert(p.key).second) fail(file, c.line, "key twice: " + p.key);
            if (scalar_decoders().count(p.type)) continue;
            auto w = parse_type(p.type);
            if (w.base.empty() || !(w.base[0] >= 'A' && w.base[0] <= 'Z'))
                fail(file, c.line, "unknown type word " + p.type);
            if (w.base != "JSON" && !find_record(d, w.base) && !is_enum(d, w.base))
                fail(file, c.line, "a record no record line describes: " + w.base);
        }
    }
}

// ---- the catalogue rows ----

std::string catalogue_source(const Description& d) {
    std::ostringstream o;
    o << "// Generated from src/commands/commands.txt by brevane_commands_gen: do not edit.\n"
         "#include \"commands/catalogue.hpp\"\n\n"
         "namespace brevane_lib::cmd {\n\nnamespace {\n\n";
    for (const auto& c : d.commands) {
        if (c.params.empty()) continue;
        o << "constexpr Param p_" << c.name << "[] = {";
        for (std::size_t i = 0; i < c.params.size(); ++i)
            o << (i ? ", " : "") << "{\"" << c.params[i].key << "\", \"" << c.params[i].type << "\"}";
        o << "};\n";
    }
    for (const auto& a : d.answers) {
        o << "constexpr AnswerField f_" << a.name << "[] = {";
        for (std::size_t i = 0; i < a.fields.size(); ++i)
            o << (i ? ", " : "") << "{\"" << a.fields[i].key << "\", \"" << a.fields[i].type << "\", "
              << (a.fields[i].may_be_left_out ? "true" : "false") << "}";
        o << "};\n";
    }
    o << "\nconstexpr AnswerRecord kAnswers[] = {\n";
    for (const auto& a : d.answers) o << "    {\"" << a.name << "\", f_" << a.name << "},\n";
    o << "};\n";
    o << "\nconstexpr Row kRows[] = {\n";
    for (const auto& c : d.commands) {
        const char* form = c.form == "sync" ? "Sync" : c.form == "task" ? "Task" : "Inline";
        o << "    {\"" << c.name << "\", Form::" << form << ", \"" << c.area << "\", "
          << (c.takes_app ? "true" : "false") << ", ";
        if (c.params.empty())
            o << "{}";
        else
            o << "p_" << c.name;
        o << ", \"" << c.answer << "\"},\n";
    }
    o << "};\n\nconstexpr AreaRow kAreas[] = {\n";
    for (const auto& a : d.areas)
        o << "    {\"" << a.name << "\", \"" << a.title << "\", " << (a.provided ? "true" : "false") << "},\n";
    o << "};\n\n";
    for (const auto& [name, variants] : d.enums) {
        o << "constexpr std::string_view v_" << name << "[] = {";
        for (std::size_t i = 0; i < variants.size(); ++i) o << (i ? ", " : "") << "\"" << variants[i] << "\"";
        o << "};\n";
    }
    o << "\nconstexpr Shape kShapes[] = {\n";
    for (const auto& [name, variants] : d.enums)
        o << "    {\"" << name << "\", ShapeKind::Enum, v_" << name << ", \"\"},\n";
    for (const auto& r : d.records)
        if (r.string_shape) o << "    {\"" << r.name << "\", ShapeKind::String, {}, \"" << r.expect << "\"},\n";
    o << "};\n\n}  // namespace\n\n"
         "std::span<const Row> rows() { return kRows; }\n"
         "std::span<const AnswerRecord> answer_records() { return kAnswers; }\n"
         "std::span<const AreaRow> areas() { return kAreas; }\n\n"
         "const Shape* shape(std::string_view type) {\n"
         "    for (const auto& s : kShapes)\n"
         "        if (s.name == type) return &s;\n"
         "    return nullptr;\n"
         "}\n\n}  // namespace brevane_lib::cmd\n";
    return o.str();
}

// ---- the plug-in commands ----

// The bodies in the order they first appear.
std::vector<std::string> plugin_bodies(const Description& d) {
    std::vector<std::string> out;
    for (const auto& p : d.plugins)
        if (std::find(out.begin(), out.end(), p.body) == out.end()) out.push_back(p.body);
    return out;
}

std::string plugins_header(const Description& d) {
    std::ostringstream o;
    o << "#pragma once\n"
         "// Generated from src/commands/commands.txt by brevane_commands_gen: do not edit.\n"
         "// The plug-in commands of the page's window framework: the body of the\n"
         "// application that answers each, its grant, and the plug-ins' scopes.\n\n"
         "#include <span>\n#include <string_view>\n\nnamespace brevane_lib::cmd {\n\n"
         "enum class PluginBody : unsigned char {";
    auto bodies = plugin_bodies(d);
    for (std::size_t i = 0; i < bodies.size(); ++i) o << (i ? ", " : " ") << bodies[i];
    o << " };\n\nenum class PluginGrant : unsigned char {";
    std::size_t i = 0;
    for (const auto& g : plugin_grants()) o << (i++ ? ", " : " ") << g;
    o << " };\n\n"
         "struct PluginRow {\n"
         "    std::string_view key;  // \"plugin:window|minimize\"\n"
         "    std::string_view plugin;\n"
         "    std::string_view command;\n"
         "    PluginBody body;\n"
         "    PluginGrant grant;\n"
         "};\n\n"
         "struct PluginScope {\n"
         "    std::string_view plugin;\n"
         "    std::string_view key;\n"
         "    std::span<const std::string_view> allow;\n"
         "};\n\n"
         "// Sorted by key.\n"
         "std::span<const PluginRow> plugin_rows();\n"
         "// The row of a key, or null for a key no plug-in line lists.\n"
         "const PluginRow* plugin_row(std::string_view key);\n"
         "std::span<const PluginScope> plugin_scopes();\n\n"
         "}  // namespace brevane_lib::cmd\n";
    return o.str();
}

std::string plugins_source(const Description& d) {
    std::ostringstream o;
    o << "// Generated from src/commands/commands.txt by brevane_commands_gen: do not edit.\n"
         "#include \"commands/plugins.gen.hpp\"\n\n#include <algorithm>\n\n"
         "namespace brevane_lib::cmd {\n\nnamespace {\n\nconstexpr PluginRow kPlugins[] = {\n";
    std::vector<const PluginCommand*> sorted;
    for (const auto& p : d.plugins) sorted.push_back(&p);
    auto key = [](const PluginCommand* p) { return "plugin:" + p->plugin + "|" + p->command; };
    std::sort(sorted.begin(), sorted.end(), [&](auto* a, auto* b) { return key(a) < key(b); });
    for (const auto* p : sorted)
        o << "    {\"" << key(p) << "\", \"" << p->plugin << "\", \"" << p->command << "\", PluginBody::" << p->body
          << ", PluginGrant::" << p->grant << "},\n";
    o << "};\n\n";
    for (std::size_t i = 0; i < d.scopes.size(); ++i) {
        o << "constexpr std::string_view s_" << i << "[] = {";
        for (std::size_t k = 0; k < d.scopes[i].allow.size(); ++k)
            o << (k ? ", " : "") << "\"" << d.scopes[i].allow[k] << "\"";
        o << "};\n";
    }
    o << "\nconstexpr PluginScope kScopes[] = {\n";
    for (std::size_t i = 0; i < d.scopes.size(); ++i)
        o << "    {\"" << d.scopes[i].plugin << "\", \"" << d.scopes[i].key << "\", s_" << i << "},\n";
    if (d.scopes.empty()) o << "    {\"\", \"\", {}},\n";
    o << "};\n\n}  // namespace\n\n"
         "std::span<const PluginRow> plugin_rows() { return kPlugins; }\n\n"
         "const PluginRow* plugin_row(std::string_view key) {\n"
         "    auto it = std::lower_bound(std::begin(kPlugins), std::end(kPlugins), key,\n"
         "                               [](const PluginRow& r, std::string_view k) { return r.key < k; });\n"
         "    return it != std::end(kPlugins) && it->key == key ? &*it : nullptr;\n"
         "}\n\n"
         "std::span<const PluginScope> plugin_scopes() { return std::span(kScopes).first("
      << d.scopes.size() << "); }\n\n}  // namespace brevane_lib::cmd\n";
    return o.str();
}

// ---- typed argument records ----

struct Field {
    std::string member, cpp;
};

// The C++ type of a parameter and how the first pass reads it.
Field field_of(const Description& d, const Param& p) {
    Field f{member_name(p.key), ""};
    if (auto it = scalar_decoders().find(p.type); it != scalar_decoders().end()) {
        f.cpp = it->second;
        return f;
    }
    auto w = parse_type(p.type);
    const Record* r = find_record(d, w.base);
    if (r && !r->reader.empty()) {
        std::string t = w.list ? "std::vector<" + r->cpp + ">" : r->cpp;
        f.cpp = w.optional ? "std::optional<" + t + ">" : t;
        return f;
    }
    f.cpp = "const lib::Json*";
    return f;
}

std::string args_header(const Description& d, const Area& area) {
    std::set<std::string> includes;
    for (const auto& c : d.commands) {
        if (c.area != area.name) continue;
        for (const auto& p : c.params)
            if (auto r = find_record(d, parse_type(p.type).base); r && !r->include.empty()) includes.insert(r->include);
    }
    std::ostringstream o;
    o << "#pragma once\n"
         "// Generated from src/commands/commands.txt by brevane_commands_gen: do not edit.\n"
         "// The typed arguments of the area \""
      << area.name
      << "\": one struct per command, decoded once per call in declared order\n"
         "// (records' fields after every argument's outer form).\n\n"
         "#include <cstdint>\n#include <map>\n#include <optional>\n#include <string>\n#include <string_view>\n"
         "#include <vector>\n\n#include \"lib/command.hpp\"\n";
    for (const auto& inc : includes) o << "#include \"" << inc << "\"\n";
    o << "#include \"support/json/strict.hpp\"\n\nnamespace brevane_lib::cmd {\n";
    for (const auto& c : d.commands) {
        if (c.area != area.name) continue;
        o << "\nstruct " << c.name << " {\n    static constexpr std::string_view name = \"" << c.name << "\";\n";
        o << "    struct Args {\n";
        for (const auto& p : c.params) {
            auto f = field_of(d, p);
            o << "        " << f.cpp << " " << f.member << (f.cpp == "const lib::Json*" ? " = nullptr" : "")
              << (f.cpp == "bool" ? " = false" : "")
              << (f.cpp.starts_with("std::u") || f.cpp.starts_with("std::i") ? " = 0" : "") << ";\n";
        }
        o << "    };\n";
        o << "    static lib::Decoded<Args> decode([[maybe_unused]] const lib::CommandCall& call) {\n";
        o << "        Args a;\n";
        bool second_pass = false;
        for (const auto& p : c.params) {
            auto f = field_of(d, p);
            if (auto it = scalar_calls().find(p.type); it != scalar_calls().end()) {
                o << "        if (auto v = call." << it->second << "(\"" << p.key << "\"); v) a." << f.member
                  << " = std::move(*v);\n"
                  << "        else return std::unexpected(std::move(v.error()));\n";
                continue;
            }
            auto w = parse_type(p.type);
            std::string type_word = w.list ? w.base + " list" : w.base;
            const Record* r = find_record(d, w.base);
            bool typed = r && !r->reader.empty();
            std::string target = typed ? "raw_" + f.member : "a." + f.member;
            if (typed) {
                o << "        const lib::Json* raw_" << f.member << " = nullptr;\n";
                second_pass = true;
            }
            o << "        if (auto v = call." << (w.optional ? "opt_record_form" : "record_form") << "(\"" << p.key
              << "\", \"" << type_word << "\"); v) " << target << " = *v;\n"
              << "        else return std::unexpected(std::move(v.error()));\n";
        }
        if (second_pass) {
            for (const auto& p : c.params) {
                if (scalar_calls().count(p.type)) continue;
                auto w = parse_type(p.type);
                const Record* r = find_record(d, w.base);
                if (!r || r->reader.empty()) continue;
                auto f = field_of(d, p);
                std::string reader = r->reader;
                if (w.list && !r->list_reader) reader = "support::json::as_list<" + r->cpp + ">(" + r->reader + ")";
                std::string elem = w.list ? "std::vector<" + r->cpp + ">" : r->cpp;
                std::string indent = "        ";
                if (w.optional) {
                    o << "        if (raw_" << f.member << ") {\n";
                    indent += "    ";
                }
                o << indent << "if (auto v = call.read_record<" << elem << ">(\"" << p.key << "\", *raw_" << f.member
                  << ", " << reader << "); v) a." << f.member << " = std::move(*v);\n"
                  << indent << "else return std::unexpected(std::move(v.error()));\n";
                if (w.optional) o << "        }\n";
            }
        }
        o << "        return a;\n    }\n};\n";
    }
    o << "\n}  // namespace brevane_lib::cmd\n";
    return o.str();
}

// ---- answer records ----

std::string answer_cpp(const Description& d, const AnswerField& f) {
    auto w = parse_type(f.type);
    std::string t = w.base == "text"     ? "std::string"
                    : w.base == "int64"  ? "std::int64_t"
                    : w.base == "uint64" ? "std::uint64_t"
                    : w.base == "flag"   ? "bool"
                                         : w.base;
    (void)d;
    if (w.list) t = "std::vector<" + t + ">";
    if (w.optional || f.may_be_left_out) t = "std::optional<" + t + ">";
    return t;
}

std::string answers_header(const Description& d) {
    std::ostringstream o;
    o << "#pragma once\n"
         "// Generated from src/commands/commands.txt by brevane_commands_gen: do not edit.\n"
         "// The records commands answer with a fixed key order: one struct per record,\n"
         "// its members in that order, and writers that put the keys in it (a plain\n"
         "// Json value would list them sorted). The writers are compiled once, in\n"
         "// answers.gen.cpp.\n\n"
         "#include <cstdint>\n#include <optional>\n#include <string>\n#include <vector>\n\n"
         "#include <nlohmann/json_fwd.hpp>\n\n"
         "namespace brevane_lib::answers {\n";
    for (const auto& a : d.answers) {
        o << "\nstruct " << a.name << " {\n";
        for (const auto& f : a.fields) {
            auto t = answer_cpp(d, f);
            o << "    " << t << " " << member_name(f.key)
              << (t == "bool"                                               ? " = false"
                  : t.starts_with("std::int") || t.starts_with("std::uint") ? " = 0"
                                                                            : "")
              << ";\n";
        }
        o << "};\n";
        o << "nlohmann::ordered_json to_json(const " << a.name << "& r);\n"
          << "nlohmann::ordered_json to_json(const std::vector<" << a.name << ">& list);\n"
          << "// null for none\n"
          << "nlohmann::ordered_json to_json(const std::optional<" << a.name << ">& r);\n";
    }
    o << "\n}  // namespace brevane_lib::answers\n";
    return o.str();
}

std::string answers_source(const Description& d) {
    std::ostringstream o;
    o << "// Generated from src/commands/commands.txt by brevane_commands_gen: do not edit.\n"
         "#include \"commands/answers.gen.hpp\"\n\n#include <nlohmann/json.hpp>\n\n"
         "namespace brevane_lib::answers {\n";
    for (const auto& a : d.answers) {
        o << "\nnlohmann::ordered_json to_json(const " << a.name << "& r) {\n"
          << "    nlohmann::ordered_json o = nlohmann::ordered_json::object();\n";
        for (const auto& f : a.fields) {
            const auto w = parse_type(f.type);
            const auto m = "r." + member_name(f.key);
            auto value = [&](const std::string& x) {
                return find_answer(d, w.base) ? "to_json(" + x + ")" : "nlohmann::ordered_json(" + x + ")";
            };
            if (f.may_be_left_out)
                o << "    if (" << m << ") o[\"" << f.key << "\"] = " << value("*" + m) << ";\n";
            else if (w.optional)
                o << "    o[\"" << f.key << "\"] = " << m << " ? " << value("*" + m)
                  << " : nlohmann::ordered_json(nullptr);\n";
            else
                o << "    o[\"" << f.key << "\"] = " << value(m) << ";\n";
        }
        o << "    return o;\n}\n\n"
          << "nlohmann::ordered_json to_json(const std::vector<" << a.name << ">& list) {\n"
          << "    nlohmann::ordered_json out = nlohmann::ordered_json::array();\n"
          << "    for (const auto& e : list) out.push_back(to_json(e));\n"
          << "    return out;\n}\n\n"
          << "nlohmann::ordered_json to_json(const std::optional<" << a.name << ">& r) {\n"
          << "    return r ? to_json(*r) : nlohmann::ordered_json(nullptr);\n}\n";
    }
    o << "\n}  // namespace brevane_lib::answers\n";
    return o.str();
}

// ---- records the build writes ----

const std::set<std::string>& field_scalars() {
    static const std::set<std::string> s = {"text", "int64", "uint64", "uint32", "uint16", "flag", "map", "JSON"};
    return s;
}

std::string scalar_cpp(const std::string& base) {
    if (base == "text") return "std::string";
    if (base == "int64") return "std::int64_t";
    if (base == "uint64") return "std::uint64_t";
    if (base == "uint32") return "std::uint32_t";
    if (base == "uint16") return "std::uint16_t";
    if (base == "flag") return "bool";
    if (base == "map") return "std::map<std::string, std::string>";
    if (base == "JSON") return "nlohmann::json";
    return "";
}

// The C++ type of one value of the field (no optional around it).
std::string value_cpp(const Description& d, const RecordField& f) {
    auto w = parse_type(f.type);
    std::string t = scalar_cpp(w.base);
    if (t.empty()) t = "::brevane_lib::" + find_record(d, w.base)->cpp;
    return w.list ? "std::vector<" + t + ">" : t;
}

// none is kept apart from a value: a nullable field without a fallback, or
// a single value the writer may leave out. JSON holds its own null, a list
// its own emptiness.
bool held_optional(const RecordField& f) {
    auto w = parse_type(f.type);
    if (w.base == "JSON") return false;
    if (f.nullable && !f.fallback) return true;
    return f.may_be_left_out && !w.list && !f.fallback;
}

std::string member_cpp(const Description& d, const RecordField& f) {
    auto t = value_cpp(d, f);
    return held_optional(f) ? "std::optional<" + t + ">" : t;
}

// A sj::Reader of one value of the field.
std::string reader_of(const Description& d, const RecordField& f) {
    auto w = parse_type(f.type);
    auto elem = [&]() -> std::string {
        if (w.base == "text") return w.list ? "sj::as_text_list" : "sj::as_text";
        if (w.base == "int64" && w.list) return "sj::as_i64_list";
        if (w.base == "flag") return "sj::as_flag";
        if (w.base == "map") return "sj::as_text_map";
        if (!scalar_cpp(w.base).empty()) return "sj::as_int<" + scalar_cpp(w.base) + ">";
        const Record* r = find_record(d, w.base);
        return "::brevane_lib::" + r->reader;
    }();
    auto t = value_cpp(d, f);
    if (w.list && w.base != "text" && w.base != "int64") {
        const Record* r = find_record(d, w.base);
        return "sj::as_list<::brevane_lib::" + r->cpp + ">(::brevane_lib::" + r->reader + ")";
    }
    return "sj::Reader<" + t + ">(" + elem + ")";
}

// "<type> map": an object whose values are all of <type> ("text? map": text
// or null); the value type, or none for another word.
std::optional<std::string> map_value(const std::string& base) {
    if (base.size() > 4 && base.ends_with(" map")) return base.substr(0, base.size() - 4);
    return std::nullopt;
}

// f64 (any JSON number), pair (a [text, text] array), an enum and "<type> map".
bool hand_read_type(const Description& d, const std::string& base) {
    return base == "f64" || base == "pair" || is_enum(d, base) || map_value(base).has_value();
}

bool known_field_type(const Description& d, std::string t) {
    if (t.ends_with('?')) t.pop_back();
    auto w = parse_type(t);
    return field_scalars().count(w.base) > 0 || hand_read_type(d, w.base) || find_record(d, w.base) != nullptr;
}

void check_records(const Description& d, const std::string& file) {
    std::set<std::string> seen, generated;
    for (const auto& r : d.records) {
        if (!seen.insert(r.name).second) fail(file, r.line, "record twice: " + r.name);
        // The page's type of every record comes from here: its fields, its
        // ts= or the answer of the same name (a record read and written alike).
        if (!r.described && r.ts.empty() && !find_answer(d, r.name))
            fail(file, r.line, "a record without its fields: " + r.name);
        std::set<std::string> keys;
        for (const auto& f : r.fields) {
            if (!keys.insert(f.key).second) fail(file, r.line, "key twice: " + f.key);
            auto w = parse_type(f.type);
            bool scalar = field_scalars().count(w.base) > 0;
            if (hand_read_type(d, w.base)) {
                // The build's readers have no rule for these; a hand-written
                // reader gives them their meaning, the page its type.
                if (r.generated) fail(file, r.line, "a type only a hand-written reader reads: " + f.key);
                if (auto v = map_value(w.base); v && !known_field_type(d, *v))
                    fail(file, r.line, "unknown map value type " + *v + ": " + f.key);
                continue;
            }
            if (!scalar && !generated.count(w.base)) {
                if (r.generated || !find_record(d, w.base))
                    fail(file, r.line, "unknown field type " + f.type + " (a record is described before it is used)");
            }
            if (w.list && (w.base == "map" || w.base == "JSON" || w.base == "flag"))
                fail(file, r.line, "no list of " + w.base + ": " + f.key);
            // A hand-written reader keeps its own fallbacks and JSON rules;
            // the description names them for the page.
            if (r.generated && w.base == "JSON" && (!f.nullable || f.fallback))
                fail(file, r.line, "a JSON field is written JSON? (null when absent): " + f.key);
            if (r.generated && f.fallback) {
                const auto& v = *f.fallback;
                bool ok = w.list             ? v == "[]"
                          : w.base == "flag" ? v == "true" || v == "false"
                          : w.base == "text" ? v.size() >= 2 && v.front() == '"' && v.back() == '"' &&
                                                   v.find_first_of("\"\\", 1) == v.size() - 1
                                             : !v.empty() && w.base.find("int") != std::string::npos &&
                                                   v.find_first_not_of("0123456789") == std::string::npos;
                if (!ok) fail(file, r.line, "a fallback is true, false, digits, \"text\" or []: " + f.key + "=" + v);
            }
            if (r.document_order && (w.base == "JSON" || (f.fallback && f.nullable)))
                fail(file, r.line, "a record read in document order has no JSON and no ?= field: " + f.key);
        }
        if (r.generated) generated.insert(r.name);
    }
}

std::string records_header(const Description& d) {
    std::ostringstream o;
    o << "#pragma once\n"
         "// Generated from src/commands/commands.txt by brevane_commands_gen: do not edit.\n"
         "// The records the description writes out whole: one struct each, its\n"
         "// members in declared order, its strict reader (unknown keys ignored, a\n"
         "// field absent, null or of the wrong type refused as the description says)\n"
         "// and its JSON text writer (keys in declared order). Compiled once, in\n"
         "// records.gen.cpp.\n\n"
         "#include <cstdint>\n#include <expected>\n#include <map>\n#include <optional>\n#include <string>\n"
         "#include <vector>\n\n#include <nlohmann/json.hpp>\n";
    for (const auto& r : d.records) {
        if (!r.generated) continue;
        o << "\nnamespace brevane_lib::" << cpp_namespace(r.cpp) << " {\n\nstruct " << cpp_leaf(r.cpp) << " {\n";
        for (const auto& f : r.fields) {
            auto t = member_cpp(d, f);
            o << "    " << t << " " << member_name(f.key);
            if (f.fallback && *f.fallback != "[]")
                o << " = " << *f.fallback;
            else if (t == "bool")
                o << " = false";
            else if (t.starts_with("std::int") || t.starts_with("std::uint"))
                o << " = 0";
            o << ";\n";
        }
        o << "};\n\n"
          << "std::expected<" << cpp_leaf(r.cpp) << ", std::string> read_" << snake(r.name)
          << "(const nlohmann::json& value);\n"
          << "std::string to_json_text(const " << cpp_leaf(r.cpp) << "& r);\n\n"
          << "}  // namespace brevane_lib::" << cpp_namespace(r.cpp) << "\n";
    }
    return o.str();
}

std::string write_value(const Description& d, const std::string& base, const std::string& x) {
    if (base == "text") return "out.text(" + x + ");";
    if (base == "flag") return "out.raw(" + x + " ? \"true\" : \"false\");";
    if (base == "map") return "sj::write_text_map(out, " + x + ");";
    if (base == "JSON") return "out.value(" + x + ");";
    if (!scalar_cpp(base).empty()) return "out.number(" + x + ");";
    return "write_" + snake(find_record(d, base)->name) + "(out, " + x + ");";
}

std::string records_source(const Description& d) {
    std::ostringstream o;
    o << "// Generated from src/commands/commands.txt by brevane_commands_gen: do not edit.\n"
         "#include \"commands/records.gen.hpp\"\n\n#include \"support/json/strict.hpp\"\n"
         "#include \"support/json/fields.hpp\"\n#include \"support/json/text_writer.hpp\"\n\n"
         "namespace {\n\nnamespace sj = brevane_lib::support::json;\n\n";
    // The writers, one template each over the two outputs of text_writer.hpp.
    for (const auto& r : d.records) {
        if (!r.generated) continue;
        o << "template <class Out>\nvoid write_" << snake(r.name) << "(Out& out, const ::brevane_lib::" << r.cpp
          << "& r) {\n    out.raw(\"{\");\n    bool first = true;\n";
        for (const auto& f : r.fields) {
            auto w = parse_type(f.type);
            auto m = "r." + member_name(f.key);
            std::string indent = "    ";
            bool opt = held_optional(f);
            if (f.may_be_left_out) {
                o << "    if (" << (opt ? m : w.list ? "!" + m + ".empty()" : m + ".is_null() == false") << ") {\n";
                indent += "    ";
            }
            o << indent << "sj::separate(out, first);\n" << indent << "out.raw(\"\\\"" << f.key << "\\\":\");\n";
            std::string v = opt ? "*" + m : m;
            if (opt && !f.may_be_left_out) {
                o << indent << "if (!" << m << ")\n" << indent << "    out.raw(\"null\");\n" << indent << "else\n";
                indent += "    ";
            }
            if (w.list)
                o << indent << "sj::write_list(out, " << v << ", [](Out& out, const auto& e) { "
                  << write_value(d, w.base, "e") << " });\n";
            else
                o << indent << write_value(d, w.base, v) << "\n";
            if (f.may_be_left_out) o << "    }\n";
        }
        o << "    out.raw(\"}\");\n}\n\n";
    }
    o << "}  // namespace\n";
    for (const auto& r : d.records) {
        if (!r.generated) continue;
        std::string leaf = cpp_leaf(r.cpp);
        o << "\nnamespace brevane_lib::" << cpp_namespace(r.cpp) << " {\n\n"
          << "std::expected<" << leaf << ", std::string> read_" << snake(r.name) << "(const nlohmann::json& value) {\n";
        if (r.document_order) {
            o << "    " << leaf << " out;\n    auto fault = sj::read_fields(value, \"" << r.name << "\", {\n";
            for (const auto& f : r.fields) {
                bool required = !f.nullable && !f.fallback;
                o << "        {\"" << f.key << "\", " << (required ? "true, true" : "false, false")
                  << ", sj::" << (f.nullable ? "into_opt" : "into") << "(out." << member_name(f.key) << ", "
                  << reader_of(d, f) << ")},\n";
            }
            o << "    });\n    return sj::finish(std::move(out), std::move(fault));\n}\n\n"
              << "std::string to_json_text(const " << leaf << "& r) {\n"
              << "    return sj::write_text(r, [](auto& out, const " << leaf << "& v) { write_" << snake(r.name)
              << "(out, v); });\n}\n\n"
              << "}  // namespace brevane_lib::" << cpp_namespace(r.cpp) << "\n";
            continue;
        }
        o << "    auto r = sj::RecordReader::open(value, \"" << r.name << "\", {";
        for (std::size_t i = 0; i < r.fields.size(); ++i) o << (i ? ", " : "") << "\"" << r.fields[i].key << "\"";
        o << "});\n    if (!r) return std::unexpected(std::move(r.error()));\n    " << leaf << " out;\n";
        for (const auto& f : r.fields) {
            auto w = parse_type(f.type);
            auto m = "out." + member_name(f.key);
            auto t = value_cpp(d, f);
            auto rd = reader_of(d, f);
            auto fail_back = "else return std::unexpected(std::move(v.error()));\n";
            if (w.base == "JSON") {
                o << "    if (const auto* v = r->field(\"" << f.key << "\")) " << m << " = *v;\n";
            } else if (f.fallback && f.nullable) {
                // absent or null keep the fallback
                o << "    if (auto v = r->opt<" << t << ">(\"" << f.key << "\", " << rd << "); v) {\n"
                  << "        if (*v) " << m << " = std::move(**v);\n    } " << fail_back;
            } else if (f.fallback) {
                // absent keeps the fallback; any present value, null included, is read
                o << "    if (r->has(\"" << f.key << "\")) {\n"
                  << "        if (auto v = r->req<" << t << ">(\"" << f.key << "\", " << rd << "); v) " << m
                  << " = std::move(*v);\n        " << fail_back << "    }\n";
            } else if (f.nullable) {
                o << "    if (auto v = r->opt<" << t << ">(\"" << f.key << "\", " << rd << "); v) " << m
                  << " = std::move(*v);\n    " << fail_back;
            } else {
                o << "    if (auto v = r->req<" << t << ">(\"" << f.key << "\", " << rd << "); v) " << m
                  << " = std::move(*v);\n    " << fail_back;
            }
        }
        o << "    return out;\n}\n\n"
          << "std::string to_json_text(const " << leaf << "& r) {\n"
          << "    return sj::write_text(r, [](auto& out, const " << leaf << "& v) { write_" << snake(r.name)
          << "(out, v); });\n}\n\n"
          << "}  // namespace brevane_lib::" << cpp_namespace(r.cpp) << "\n";
    }
    return o.str();
}

// ---- the page's declarations ----

std::string ts_of(const Description& d, const std::string& type) {
    auto w = parse_type(type);
    std::string t;
    if (w.base == "text")
        t = "string";
    else if (w.base == "int64" || w.base == "uint64" || w.base == "uint32" || w.base == "uint16")
        t = "number";
    else if (w.base == "flag")
        t = "boolean";
    else if (w.base == "map")
        t = "Record<string, string>";
    else if (w.base == "JSON")
        t = "unknown";
    else if (w.base == "f64")
        t = "number";
    else if (w.base == "pair")
        t = "[string, string]";
    else if (auto v = map_value(w.base)) {
        bool nullable = v->ends_with('?');
        if (nullable) v->pop_back();
        t = "Record<string, " + ts_of(d, *v) + (nullable ? " | null" : "") + ">";
    } else
        t = w.base;
    return w.list ? t + "[]" : t;
}

std::string typescript(const Description& d) {
    std::ostringstream o;
    o << "// Generated from src/commands/commands.txt by the native build: do not edit.\n"
         "// Refresh with `cmake --build build --target update_commands_ts`.\n\n";
    std::set<std::string> declared;
    for (const auto& [name, variants] : d.enums) {
        o << "export type " << name << " =";
        for (std::size_t i = 0; i < variants.size(); ++i) o << (i ? " |" : "") << " '" << variants[i] << "'";
        o << ";\n";
        declared.insert(name);
    }
    for (const auto& a : d.answers) {
        o << "export type " << a.name << " = {";
        for (std::size_t i = 0; i < a.fields.size(); ++i) {
            const auto& f = a.fields[i];
            auto w = parse_type(f.type);
            std::string t = ts_of(d, w.list ? w.base + " list" : w.base);
            o << (i ? "; " : " ") << f.key << (f.may_be_left_out ? "?: " : ": ") << t << (w.optional ? " | null" : "");
        }
        o << " };\n";
        declared.insert(a.name);
    }
    // A record that is also an answer (read and written alike) has the answer's type.
    for (const auto& r : d.records) {
        if (declared.count(r.name)) continue;
        if (r.described && r.ts.empty()) {
            o << "export type " << r.name << " = {";
            for (std::size_t i = 0; i < r.fields.size(); ++i) {
                const auto& f = r.fields[i];
                auto w = parse_type(f.type);
                bool may_miss = f.nullable || f.fallback || f.may_be_left_out;
                o << (i ? "; " : " ") << f.key << (may_miss ? "?: " : ": ")
                  << ts_of(d, w.list ? w.base + " list" : w.base) << (f.nullable && w.base != "JSON" ? " | null" : "");
            }
            o << (r.fields.empty() ? "" : " ") << "};\n";
        } else {
            o << "export type " << r.name << " = " << r.ts << ";\n";
        }
        declared.insert(r.name);
    }
    for (const auto& [name, t] : d.ts_types) o << "export type " << name << " = " << t << ";\n";

    o << "\n/** The arguments of every command, by its JSON keys. */\nexport interface CommandArgs {\n";
    for (const auto& c : d.commands) {
        o << "  " << c.name << ": ";
        if (c.params.empty()) {
            o << "Record<string, never>;\n";
            continue;
        }
        o << "{ ";
        for (std::size_t i = 0; i < c.params.size(); ++i) {
            const auto& p = c.params[i];
            auto w = parse_type(p.type);
            o << (i ? "; " : "") << p.key << (w.optional ? "?: " : ": ") << ts_of(d, p.type)
              << (w.optional ? " | null" : "");
        }
        o << " };\n";
    }
    o << "}\n\n/** What each command answers. */\nexport interface CommandAnswers {\n";
    for (const auto& c : d.commands) o << "  " << c.name << ": " << c.answer << ";\n";
    o << "}\n\nexport type CommandName = keyof CommandArgs;\n\n"
         "/** Every command, in catalogue order. */\nexport const COMMAND_NAMES: readonly CommandName[] = [\n";
    for (const auto& c : d.commands) o << "  '" << c.name << "',\n";
    o << "];\n\n/** The commands that run as tasks on the native side's worker pool. */\n"
         "export const TASK_COMMANDS: ReadonlySet<CommandName> = new Set<CommandName>([\n";
    for (const auto& c : d.commands)
        if (c.form == "task") o << "  '" << c.name << "',\n";
    o << "]);\n";
    return o.str();
}

// ---- the program's areas ----

std::string areas_header(const Description& d) {
    std::ostringstream o;
    o << "#pragma once\n"
         "// Generated from src/commands/commands.txt by brevane_commands_gen: do not edit.\n"
         "// The registration of each provided area, defined in the area's own file.\n\n"
         "namespace brevane_lib::lib {\nclass AreaBuilder;\n}\n\nnamespace brevane_lib::areas {\n\n";
    for (const auto& a : d.areas)
        if (a.provided) o << "void attach_" << a.name << "(lib::AreaBuilder& area);\n";
    o << "\n}  // namespace brevane_lib::areas\n";
    return o.str();
}

std::string areas_source(const Description& d) {
    std::ostringstream o;
    o << "// Generated from src/commands/commands.txt by brevane_commands_gen: do not edit.\n"
         "#include \"commands/areas.gen.hpp\"\n#include \"commands/areas.hpp\"\n\n"
         "namespace brevane_lib::cmd {\n\nnamespace {\n\nconstexpr AreaAttach kProvided[] = {\n";
    for (const auto& a : d.areas)
        if (a.provided) o << "    {\"" << a.name << "\", &areas::attach_" << a.name << "},\n";
    o << "};\n\n}  // namespace\n\nstd::span<const AreaAttach> provided_areas() { return kProvided; }\n\n"
         "}  // namespace brevane_lib::cmd\n";
    return o.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <commands.txt> <out-dir> [<commands.gen.ts>]\n", argv[0]);
        return 2;
    }
    const std::string file = argv[1];
    const fs::path out = argv[2];
    Description d = read_description(file);
    check(d, file);
    write_if_changed(out / "catalogue.gen.cpp", catalogue_source(d));
    write_if_changed(out / "commands" / "plugins.gen.hpp", plugins_header(d));
    write_if_changed(out / "plugins.gen.cpp", plugins_source(d));
    write_if_changed(out / "commands" / "areas.gen.hpp", areas_header(d));
    write_if_changed(out / "areas.gen.cpp", areas_source(d));
    write_if_changed(out / "commands" / "answers.gen.hpp", answers_header(d));
    write_if_changed(out / "answers.gen.cpp", answers_source(d));
    write_if_changed(out / "commands" / "records.gen.hpp", records_header(d));
    write_if_changed(out / "records.gen.cpp", records_source(d));
    for (const auto& a : d.areas)
        write_if_changed(out / "commands" / "args" / (a.name + ".gen.hpp"), args_header(d, a));
    write_if_changed(argc > 3 ? fs::path(argv[3]) : out / "commands.gen.ts", typescript(d));
    return 0;
}
