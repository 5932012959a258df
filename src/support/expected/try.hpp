#pragma once
// Early return on a failed std::expected. BREVANE_TRY(expr) evaluates expr
// (a std::expected); a failure returns its error from the enclosing function,
// which returns a std::expected too; otherwise the macro's value is the held
// value (nothing for std::expected<void, E>):
//
//     auto row = BREVANE_TRY(read_row(c, id));   // declare
//     args.name = BREVANE_TRY(r->req_text("name")); // assign
//     BREVANE_TRY(c.run("DELETE ..."));          // only check
//
// It is a statement expression (GCC and Clang), the one form that gives a
// value and can return from the caller.

#include <expected>
#include <utility>

namespace brevane_lib::support::expected_detail {

template <class T, class E>
T take_value(std::expected<T, E>&& e) {
    return std::move(*e);
}
template <class E>
void take_value(std::expected<void, E>&&) {}

}  // namespace brevane_lib::support::expected_detail

#define BREVANE_TRY(...)                                                                          \
    ({                                                                                            \
        auto brevane_try_result_ = (__VA_ARGS__);                                                 \
        if (!brevane_try_result_) return std::unexpected(std::move(brevane_try_result_).error()); \
        ::brevane_lib::support::expected_detail::take_value(std::move(brevane_try_result_));      \
    })
