#pragma once
// One call of the HTTP client: redirects followed by hand, the cookie jar
// read and written per hop, the body decoded at the end. Every call's
// transfers share one I/O thread (request_loop.hpp), so any number run at
// once; each is cancellable from the moment it starts.

#include <atomic>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "infrastructure/http/records.hpp"

namespace brevane_lib::infrastructure::db {
class Connection;
}

namespace brevane_lib::infrastructure::http {

inline constexpr const char* kRequestCancelled = "Request cancelled";

// A locked database connection; the lock is released when `hold` goes.
struct DbLease {
    db::Connection* db = nullptr;
    std::shared_ptr<void> hold;
};
using DbLocker = std::function<std::expected<DbLease, std::string>()>;

// Stops a call from any thread: it answers "Request cancelled" at once.
class CancelToken {
  public:
    void cancel();
    bool cancelled() const { return flag_.load(); }
    // What cancel() runs; set by the call while it is under way.
    void on_cancel(std::function<void()> fn);

  private:
    std::mutex m_;
    std::function<void()> hook_;
    std::atomic<bool> flag_{false};
};

struct HttpCall {
    std::string method;
    std::string url;
    std::optional<std::string> body;
    std::optional<std::vector<FormDataPart>> form;
    std::optional<std::map<std::string, std::string>> headers;
    // Header lines sent after `headers` as they are: a name given twice is two lines.
    std::vector<std::pair<std::string, std::string>> header_lines;
};

// Tunables that only tests and benchmarks change.
struct ExecutorLimits {
    std::size_t decoded_body_cap = std::size_t{1} << 30;
    // "host:port:address" entries that pin names to loopback addresses.
    std::vector<std::string> resolve;
};

// The calls under way of one owner (the network area of one application),
// so that owner can end them all when the program exits, and nobody else's.
class CallRegistry {
  public:
    // Files a call with what cancels it; false once cancel_all ran (the
    // call then ends as cancelled at its start).
    bool add(const void* key, std::function<void()> cancel);
    void remove(const void* key);
    // Ends every call filed with "Request cancelled", and every later one at its start.
    void cancel_all();
    std::size_t size() const;

  private:
    mutable std::mutex m_;
    std::map<const void*, std::function<void()>> calls_;
    bool closed_ = false;
};

// The registry of the calls whose caller names none (the token endpoint's).
std::shared_ptr<CallRegistry> default_call_registry();

using HttpResult = std::expected<HttpResponse, std::string>;
// Runs a step of a call (the jar, form files, decoding) somewhere that may block briefly.
using WorkPoster = std::function<void(std::function<void()>)>;
using ResultHandler = std::function<void(HttpResult)>;

// Starts a call and returns at once; `done` gets its one answer, from
// whichever thread ends it. The call is filed in `calls` while it is under
// way (in the default registry when none is given).
void start_http_request(const HttpRequestOptions& options, const HttpCall& call, DbLocker jar_db,
                        std::shared_ptr<CancelToken> cancel, WorkPoster work, ResultHandler done,
                        const ExecutorLimits& limits = {}, std::shared_ptr<CallRegistry> calls = nullptr);

// Ends every call of the default registry with "Request cancelled", and
// every later one at its start: the program is exiting.
void cancel_all_http_requests();

// One call, waited for on the calling thread.
std::expected<HttpResponse, std::string> execute_http_request(const HttpRequestOptions& options, const HttpCall& call,
                                                              const DbLocker& jar_db, CancelToken& cancel,
                                                              const ExecutorLimits& limits = {});

}  // namespace brevane_lib::infrastructure::http
