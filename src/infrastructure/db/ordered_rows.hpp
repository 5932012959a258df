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
// The items of a workspace as far as its tree draws them: the Item keys
// without the two times, a folder's whole content, and of any other kind
// only the content's `method` when it is a text (the rest of a request, its
// URL, headers and body, can be most of a workspace's bytes).
OrderedRows load_item_tree_ordered(Connection& c, const std::string& workspace_id);
OrderedRows get_item_ordered(Connection& c, const std::string& id);  // null when there is no such item
OrderedRows load_environments_ordered(Connection& c, const std::string& workspace_id);

}  // namespace brevane_lib::infrastructure::db
