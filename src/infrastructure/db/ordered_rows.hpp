#pragma once
// The store records the commands answer, with their keys in the records'
// order (a plain Json value lists its keys sorted). The Json forms of the
// store headers are the same records.

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "infrastructure/db/connection.hpp"

namespace brevane_lib::infrastructure::db {

using OrderedRows = std::expected<nlohmann::ordered_json, std::string>;

OrderedRows load_workspaces_ordered(Connection& c, const std::optional<std::string>& account_id);
OrderedRows load_items_ordered(Connection& c, const std::string& workspace_id);
// The items of a workspace as far as its tree draws them, in sort order, as
// {"fields": [...], "rows": [[...], ...]}: each row the item's fields in the
// order `fields` names them once (id, parentId, kind, name, sortOrder, data,
// method), without the workspace, which is the one asked for, and without the
// two times. `data` is a folder's whole content (null for other kinds);
// `method` the content's method when it is a text (null for folders and
// otherwise): the rest of a request, its URL, headers and body, can be most
// of a workspace's bytes, and keys on every row most of the rest.
OrderedRows load_item_tree_ordered(Connection& c, const std::string& workspace_id);
OrderedRows get_item_ordered(Connection& c, const std::string& id);  // null when there is no such item
OrderedRows load_environments_ordered(Connection& c, const std::string& workspace_id);

}  // namespace brevane_lib::infrastructure::db
