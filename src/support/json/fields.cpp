#include "support/json/fields.hpp"

namespace brevane_lib::support::json {

std::optional<std::string> read_fields(const Json& v, std::string_view name, const std::vector<FieldRule>& fields) {
    if (v.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        for (auto it = v.begin(); it != v.end(); ++it) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].key != it.key()) continue;
                seen[i] = true;
                if (auto e = fields[i].take(it.value())) return e;
                break;
            }
        }
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (!seen[i] && fields[i].required_in_object) return missing_field(fields[i].key);
        return std::nullopt;
    }
    if (v.is_array()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i < v.size()) {
                if (auto e = fields[i].take(v[i])) return e;
            } else if (fields[i].required_in_array) {
                return "invalid length " + std::to_string(i) + ", expected struct " + std::string(name) + " with " +
                       std::to_string(fields.size()) + " elements";
            }
        }
        if (v.size() > fields.size())
            return "invalid length " + std::to_string(v.size()) + ", expected fewer elements in array";
        return std::nullopt;
    }
    return invalid_type(v, "struct " + std::string(name));
}

}  // namespace brevane_lib::support::json
