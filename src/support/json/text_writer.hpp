#pragma once
// Writes JSON text straight into one buffer, for records whose text can be
// large (a response body of tens of megabytes): a writer runs once over a
// TextSize to learn the final size, then once over a TextOut into a string
// reserved to it, so the body is escaped once and never copied into a tree
// nor grown piece by piece. The text is what the JSON library's compact dump
// gives for the same value (keys in the writer's order, non-ASCII as is,
// invalid UTF-8 replaced).

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace brevane_lib::support::json {

// The JSON string of the text, quotes included, as the JSON library writes it.
void append_json_string(std::string& out, std::string_view s);
std::size_t json_string_size(std::string_view s);
// Any value as the JSON library's compact dump writes it.
std::string dump_compact(const nlohmann::json& value);

class TextSize {
  public:
    void raw(std::string_view s) { size_ += s.size(); }
    void text(std::string_view s) { size_ += json_string_size(s); }
    void value(const nlohmann::json& v) { size_ += dump_compact(v).size(); }
    template <class T>
    void number(T n) {
        char buf[24];
        size_ += static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, n).ptr - buf);
    }
    std::size_t size() const { return size_; }

  private:
    std::size_t size_ = 0;
};

class TextOut {
  public:
    explicit TextOut(std::string& out) : out_(out) {}
    void raw(std::string_view s) { out_.append(s); }
    void text(std::string_view s) { append_json_string(out_, s); }
    void value(const nlohmann::json& v) { out_ += dump_compact(v); }
    template <class T>
    void number(T n) {
        char buf[24];
        out_.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, n).ptr - buf));
    }

  private:
    std::string& out_;
};

// Separates the members of one object or list: nothing before the first.
template <class Out>
void separate(Out& out, bool& first) {
    if (!first) out.raw(",");
    first = false;
}

template <class Out>
void write_text_map(Out& out, const std::map<std::string, std::string>& m) {
    out.raw("{");
    bool first = true;
    for (const auto& [k, v] : m) {
        separate(out, first);
        out.text(k);
        out.raw(":");
        out.text(v);
    }
    out.raw("}");
}

template <class Out, class T, class Each>
void write_list(Out& out, const std::vector<T>& list, Each each) {
    out.raw("[");
    bool first = true;
    for (const auto& e : list) {
        separate(out, first);
        each(out, e);
    }
    out.raw("]");
}

// Writes the value with the writer twice: once to size the text, once into it.
template <class T, class Write>
std::string write_text(const T& value, Write write) {
    TextSize size;
    write(size, value);
    std::string s;
    s.reserve(size.size());
    TextOut out(s);
    write(out, value);
    return s;
}

}  // namespace brevane_lib::support::json
