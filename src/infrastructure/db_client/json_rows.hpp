#pragma once
// The rows of a result as JSON text, each row written once as it is read
// from the server: a page of them goes into the answer as it stands, with no
// value built for each cell.

#include <cstddef>
#include <string>
#include <vector>

#include "infrastructure/db_client/pg_types.hpp"

namespace brevane_lib::infrastructure::db_client {

class JsonRows {
  public:
    std::size_t size() const { return ends_.size() - taken_; }
    bool empty() const { return size() == 0; }

    // A row is written as the JSON array of its cells: start_row gives the
    // text to append the cells to (with a comma between two), then end_row
    // counts it, or drop_row forgets what it had written.
    std::string& start_row();
    void end_row();
    void drop_row();

    // Moves the first n rows (all, when fewer are held) out, in their order.
    JsonRows take(std::size_t n);

    // Appends the rows as one JSON array of arrays.
    void append_to(std::string& out) const;
    std::string json() const;
    // The rows as cells, for a caller that looks into them.
    std::vector<std::vector<Cell>> cells() const;

  private:
    std::string text_;               // each row as ",[...]"
    std::vector<std::size_t> ends_;  // where each row ends in text_
    std::size_t taken_ = 0;          // rows at the front already moved out
    std::size_t start_ = 0;          // where the first row still held begins
    std::size_t row_start_ = 0;      // where the row being written begins
};

}  // namespace brevane_lib::infrastructure::db_client
