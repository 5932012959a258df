#include "infrastructure/http/request_loop.hpp"

#include "platform/crash_stack.hpp"

namespace brevane_lib::infrastructure::http {

RequestLoop& RequestLoop::shared() {
    static RequestLoop loop;
    return loop;
}

RequestLoop::RequestLoop() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    // Calls share no connection: each transfer gets its own, so nothing of
    // one call (a connection, its TLS session, HTTP/2 streams) reaches another.
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
    thread_ = std::thread([this] {
        platform::install_crash_stack_for_this_thread();
        run();
    });
}

RequestLoop::~RequestLoop() {
    {
        std::lock_guard lock(m_);
        stop_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
    curl_multi_cleanup(multi_);
}

void RequestLoop::add(CURL* easy, Done done) {
    {
        std::lock_guard lock(m_);
        to_add_.emplace_back(easy, std::move(done));
    }
    curl_multi_wakeup(multi_);
}

void RequestLoop::remove(CURL* easy) {
    {
        std::lock_guard lock(m_);
        to_remove_.push_back(easy);
    }
    curl_multi_wakeup(multi_);
}

std::size_t RequestLoop::active() {
    std::lock_guard lock(m_);
    return running_.size() + to_add_.size();
}

void RequestLoop::run() {
    std::vector<std::pair<Done, CURLcode>> finished;
    for (;;) {
        std::vector<std::pair<CURL*, Done>> adds;
        std::vector<CURL*> removes;
        {
            std::lock_guard lock(m_);
            if (stop_) break;
            adds.swap(to_add_);
            removes.swap(to_remove_);
        }
        for (auto& [e, done] : adds) {
            curl_multi_add_handle(multi_, e);
            running_.emplace(e, std::move(done));
        }
        for (CURL* e : removes) {
            auto it = running_.find(e);
            if (it == running_.end()) continue;
            curl_multi_remove_handle(multi_, e);
            finished.emplace_back(std::move(it->second), CURLE_ABORTED_BY_CALLBACK);
            running_.erase(it);
        }
        int still = 0;
        curl_multi_perform(multi_, &still);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
            if (msg->msg != CURLMSG_DONE) continue;
            CURL* e = msg->easy_handle;
            CURLcode rc = msg->data.result;
            curl_multi_remove_handle(multi_, e);
            auto it = running_.find(e);
            if (it == running_.end()) continue;
            finished.emplace_back(std::move(it->second), rc);
            running_.erase(it);
        }
        // Outside the multi calls: a completion may add the call's next hop.
        for (auto& [done, rc] : finished) done(rc);
        finished.clear();
        bool more;
        {
            std::lock_guard lock(m_);
            more = !to_add_.empty() || !to_remove_.empty() || stop_;
        }
        if (!more) curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    for (auto& [e, done] : running_) {
        curl_multi_remove_handle(multi_, e);
        done(CURLE_ABORTED_BY_CALLBACK);
    }
    running_.clear();
}

}  // namespace brevane_lib::infrastructure::http
