#pragma once
// Reading a record field by field, for records whose members may come as an
// object (by key) or as an array (by position, in declared order).
//
// Type faults are reported as the values are met (object keys in the
// document's order, array elements by position); a required key that never
// came is reported only after the last key, the first in declared order.
// A short array is reported at the first missing element that is required
// there; a long one by its length.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/strict.hpp"

namespace brevane_lib::support::json {

// Reads one member's value into its slot; an error text ends the record.
using Take = std::function<std::optional<std::string>(const Json&)>;

struct FieldRule {
    std::string_view key;
    bool required_in_object;
    // The array form can want an element for a field the object form may leave out.
    bool required_in_array;
    Take take;
};

template <class T, class R>
Take into(T& slot, R reader) {
    return [&slot, reader = std::move(reader)](const Json& v) -> std::optional<std::string> {
        auto r = reader(v);
        if (!r) return r.error();
        slot = std::move(*r);
        return std::nullopt;
    };
}

// Null leaves the slot empty.
template <class T, class R>
Take into_opt(std::optional<T>& slot, R reader) {
    return [&slot, reader = std::move(reader)](const Json& v) -> std::optional<std::string> {
        if (v.is_null()) {
            slot.reset();
            return std::nullopt;
        }
        auto r = reader(v);
        if (!r) return r.error();
        slot = std::move(*r);
        return std::nullopt;
    };
}

// `name` is the record's name in the faults ("expected struct <name> ...").
std::optional<std::string> read_fields(const Json& v, std::string_view name, const std::vector<FieldRule>& fields);

template <class T>
Read<T> finish(T&& record, std::optional<std::string> fault) {
    if (fault) return std::unexpected(std::move(*fault));
    return std::move(record);
}

}  // namespace brevane_lib::support::json
