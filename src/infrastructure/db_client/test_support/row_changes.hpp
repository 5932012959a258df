#pragma once
// Row edits of the table editor, written short for the tests.

#include <map>
#include <string>
#include <utility>

#include "infrastructure/db_client/edit_records.hpp"

namespace brevane_lib::infrastructure::db_client::test_support {

inline RowChange update(IdentityMap identity, std::map<std::string, EditValue> set) {
    return {RowChange::Kind::Update, std::move(identity), std::move(set)};
}
inline RowChange insert(std::map<std::string, EditValue> values) {
    return {RowChange::Kind::Insert, {}, std::move(values)};
}
inline RowChange remove(IdentityMap identity) { return {RowChange::Kind::Delete, std::move(identity), {}}; }
inline EditValue text(std::string v) { return {EditValue::Kind::Value, std::move(v)}; }
inline const EditValue kNull{EditValue::Kind::Value, std::nullopt};
inline const EditValue kDefault{EditValue::Kind::Default, std::nullopt};

}  // namespace brevane_lib::infrastructure::db_client::test_support
