// The idle connection watched, so that a server that ends it (or a socket
// that fails) is noticed at once, not at the next statement; the server's
// notices passed on.
#include "infrastructure/db_client/pg_driver.hpp"

#include <poll.h>
#include <unistd.h>

#include "platform/log.hpp"

namespace brevane_lib::infrastructure::db_client::pg {

void PostgresDriver::notice_receiver(void* arg, const PGresult* res) {
    auto* ch = static_cast<NoticeChannel*>(arg);
    const char* sev = PQresultErrorField(res, PG_DIAG_SEVERITY);
    const char* msg = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY);
    ch->push({sev ? sev : "", msg ? msg : ""});
}

void PostgresDriver::wake() {
    if (wake_[1] >= 0) {
        char c = 1;
        (void)!::write(wake_[1], &c, 1);
    }
}

// Watches the idle connection, so a server that ends it (or a socket that
// fails) is noticed at once, not at the next statement.
void PostgresDriver::monitor() {
    while (true) {
        bool streaming = false;
        {
            std::unique_lock lk(state_m_);
            idle_cv_.wait(lk, [&] { return stopping_ || busy_ == 0; });
            if (stopping_ || lost_) return;
            streaming = stream_open_;
        }
        // The rows of a result that still streams wait in the socket for
        // the caller's next page: read here, the whole rest of the result
        // would pile up in memory. Only the server's end of the
        // connection is watched for meanwhile.
        int sock = PQsocket(conn_);
        pollfd fds[2] = {{sock, static_cast<short>(streaming ? POLLRDHUP : POLLIN), 0}, {wake_[0], POLLIN, 0}};
        int n = poll(fds, 2, -1);
        if (n < 0 && errno != EINTR) return;
        if (fds[1].revents) {
            char buf[64];
            while (::read(wake_[0], buf, sizeof buf) > 0) {}
            continue;
        }
        if (!(fds[0].revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR))) continue;
        std::unique_lock io(io_m_, std::try_to_lock);
        if (!io.owns_lock()) continue;
        {
            std::lock_guard lk(state_m_);
            if (busy_ > 0 || stopping_) continue;
        }
        bool ok = PQconsumeInput(conn_) != 0;
        while (PGnotify* note = PQnotifies(conn_)) PQfreemem(note);
        if (ok && PQstatus(conn_) != CONNECTION_BAD) continue;
        std::string why = trim_end(PQerrorMessage(conn_));
        if (auto nl = why.find('\n'); nl != std::string::npos) why.resize(nl);
        std::function<void()> fn;
        {
            std::lock_guard lk(state_m_);
            lost_ = true;
            fn = std::move(on_lost_);
        }
        io.unlock();
        platform::log_warn("db_client", "postgres connection task ended: " + (why.empty() ? "connection closed" : why));
        notices_->close();
        if (fn) fn();
        return;
    }
}

bool PostgresDriver::alive() {
    std::lock_guard lk(state_m_);
    return !lost_ && !closed_;
}

void PostgresDriver::on_lost(std::function<void()> fn) {
    bool now = false;
    {
        std::lock_guard lk(state_m_);
        if (lost_)
            now = true;
        else
            on_lost_ = std::move(fn);
    }
    if (now && fn) fn();
}

}  // namespace brevane_lib::infrastructure::db_client::pg
