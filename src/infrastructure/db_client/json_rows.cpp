#include "infrastructure/db_client/json_rows.hpp"

#include <algorithm>

namespace brevane_lib::infrastructure::db_client {

std::string& JsonRows::start_row() {
    row_start_ = text_.size();
    text_ += ",[";
    return text_;
}

void JsonRows::end_row() {
    text_ += ']';
    ends_.push_back(text_.size());
}

void JsonRows::drop_row() { text_.resize(row_start_); }

JsonRows JsonRows::take(std::size_t n) {
    n = std::min(n, size());
    JsonRows page;
    if (n == 0) return page;
    if (n == size() && text_.size() == ends_.back()) {
        // The whole text goes: nothing is copied.
        page = std::move(*this);
        *this = JsonRows();
        return page;
    }
    const std::size_t end = ends_[taken_ + n - 1];
    page.text_.assign(text_, start_, end - start_);
    page.ends_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) page.ends_.push_back(ends_[taken_ + i] - start_);
    taken_ += n;
    start_ = end;
    // What was moved out is dropped once it is most of the text.
    if (start_ > text_.size() / 2) {
        text_.erase(0, start_);
        ends_.erase(ends_.begin(), ends_.begin() + static_cast<std::ptrdiff_t>(taken_));
        for (auto& e : ends_) e -= start_;
        row_start_ -= std::min(row_start_, start_);
        taken_ = 0;
        start_ = 0;
    }
    return page;
}

void JsonRows::append_to(std::string& out) const {
    out += '[';
    if (!empty()) out.append(text_, start_ + 1, ends_.back() - start_ - 1);
    out += ']';
}

std::string JsonRows::json() const {
    std::string out;
    append_to(out);
    return out;
}

std::vector<std::vector<Cell>> JsonRows::cells() const {
    std::vector<std::vector<Cell>> out;
    for (auto& row : Cell::parse(json())) out.push_back(row.get<std::vector<Cell>>());
    return out;
}

}  // namespace brevane_lib::infrastructure::db_client
