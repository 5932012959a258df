#include "support/net/reply.hpp"

namespace brevane_lib::support::net {

namespace {

void deliver(Reply::State& s, Response response) {
    std::lock_guard l(s.m);
    if (s.value || s.closed) return;
    s.value = std::move(response);
    std::lock_guard g(s.gate->m);
    if (s.gate->open && s.wake) s.wake();
}

}  // namespace

struct Reply::Token {
    std::shared_ptr<State> state;
    ~Token() { deliver(*state, Response::text(500, "the handler gave no answer")); }
};

Reply::Reply(std::shared_ptr<State> state) : token_(std::make_shared<Token>()) { token_->state = std::move(state); }

void Reply::operator()(Response response) const {
    if (edit_) (*edit_)(response);
    deliver(*token_->state, std::move(response));
}

Reply Reply::with(std::function<void(Response&)> edit) const {
    Reply r = *this;
    auto outer = edit_;
    r.edit_ = std::make_shared<const std::function<void(Response&)>>([outer, edit = std::move(edit)](Response& res) {
        edit(res);
        if (outer) (*outer)(res);
    });
    return r;
}

}  // namespace brevane_lib::support::net
