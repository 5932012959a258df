#pragma once
// Pages of a table without a key, in the order of its rows' places (ctid).
//
// A page is read from the place where it begins, through a range of the
// table's blocks, so the server reads only that range and sorts only its
// rows: the next page costs the same at any depth. Where each page began is
// kept on the connection (`PagePlaces`), so the next page, the one before and
// a page read again start where they did; a page never reached is found by
// counting the rows of block ranges from the nearest place known, which reads
// the rows before it once and sorts none of them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/db_client/postgres.hpp"

namespace brevane_lib::infrastructure::db_client {

struct CtidPageRequest {
    std::int64_t oid = 0;
    std::string relation;               // the qualified name
    std::string select_list;            // the page's select list
    std::optional<std::string> filter;  // none when blank
    std::uint32_t offset = 0;
    std::uint32_t limit = 100;
};

DbResult<std::vector<Row>> ctid_page(DbDriver& d, const CtidPageRequest& request);

}  // namespace brevane_lib::infrastructure::db_client
