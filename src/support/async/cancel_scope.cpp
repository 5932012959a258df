#include "support/async/cancel_scope.hpp"

#include <algorithm>

#include <boost/asio/post.hpp>

namespace brevane_lib::support::async {

std::shared_ptr<CancelScope> CancelScope::child() {
    auto c = std::make_shared<CancelScope>();
    std::lock_guard l(m_);
    if (cancelled()) {
        c->flag_ = true;
        return c;
    }
    // A long-lived scope (a tunnel's session) makes a child per request and
    // lives for hours: the children that ended are dropped once their list
    // has doubled, or each would keep its memory (a weak reference holds it)
    // until the parent ends.
    if (children_.size() >= prune_at_) {
        std::erase_if(children_, [](const std::weak_ptr<CancelScope>& w) { return w.expired(); });
        prune_at_ = std::max<std::size_t>(16, children_.size() * 2);
    }
    children_.push_back(c);
    return c;
}

std::shared_ptr<CancelScope::Hook> CancelScope::on_cancel(std::function<void()> f) {
    auto h = std::make_shared<Hook>();
    h->f = std::move(f);
    {
        std::lock_guard l(m_);
        if (!cancelled()) {
            hooks_.push_back(h);
            return h;
        }
    }
    later(h);
    return h;
}

void CancelScope::off(const std::shared_ptr<Hook>& h) {
    h->live = false;
    std::lock_guard l(m_);
    if (auto it = std::find(hooks_.begin(), hooks_.end(), h); it != hooks_.end()) hooks_.erase(it);
}

void CancelScope::cancel() {
    std::vector<std::shared_ptr<Hook>> hooks;
    std::vector<std::weak_ptr<CancelScope>> children;
    {
        std::lock_guard l(m_);
        if (cancelled()) return;
        flag_.store(true, std::memory_order_release);
        hooks = std::move(hooks_);
        children = std::move(children_);
    }
    for (auto& h : hooks) {
        if (h->home == home_loop()) {
            if (h->live) h->f();
        } else {
            later(h);
        }
    }
    for (auto& w : children)
        if (auto c = w.lock()) c->cancel();
}

void CancelScope::later(const std::shared_ptr<Hook>& h) {
    if (!h->home) {
        // Not a thread that runs a loop: nothing of it runs elsewhere.
        if (h->live) h->f();
        return;
    }
    boost::asio::post(*h->home, [h] {
        if (h->live) h->f();
    });
}

}  // namespace brevane_lib::support::async
