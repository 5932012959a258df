#pragma once
// Texts with {{name}} variables, split once into literal and variable parts so
// that rendering for a user is only appends.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevane_meter::plan {

// A variable's value, or nullopt when it is unknown.
using Lookup = std::function<std::optional<std::string_view>(std::string_view name)>;

class Template {
  public:
    Template() = default;
    explicit Template(const std::string& text);

    // Appends the text with every known variable replaced; an unknown one stays as written.
    void render_to(std::string& out, const Lookup& vars) const;
    std::string render(const Lookup& vars) const {
        std::string out;
        render_to(out, vars);
        return out;
    }
    bool is_literal() const { return parts_.size() <= 1 && (parts_.empty() || !parts_[0].variable); }
    const std::string& source() const { return source_; }

  private:
    struct Part {
        bool variable = false;
        std::string text;     // the literal, or the variable's name
        std::string written;  // a variable as it stands in the source
    };
    std::string source_;
    std::vector<Part> parts_;
};

void append_url_encoded(std::string& out, std::string_view s);
std::string base64(std::string_view in);

}  // namespace brevane_meter::plan
