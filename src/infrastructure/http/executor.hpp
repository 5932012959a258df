#pragma once
// One call of the HTTP client: a libcurl multi handle of its own, redirects
// followed by hand, the cookie jar read and written per hop, the body
// decoded at the end. Cancellable at every wait.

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

struct sqlite3;

namespace brevane_lib::infrastructure::http {

inline constexpr const char* kRequestCancelled = "Request cancelled";

// A locked database connection; the lock is released when `hold` goes.
struct DbLease {
    sqlite3* db = nullptr;
    std::shared_ptr<void> hold;
};
using DbLocker = std::function<std::expected<DbLease, std::string>()>;

// Stops a running call at its next wait, from any thread.
class CancelToken {
public:
    void cancel();
    bool cancelled() const { return flag_.load(); }
    void attach(void* multi);
    void detach();

private:
    std::mutex m_;
    void* multi_ = nullptr;
    std::atomic<bool> flag_{false};
};

struct HttpCall {
    std::string method;
    std::string url;
    std::optional<std::string> body;
    std::optional<std::vector<FormDataPart>> form;
    std::optional<std::map<std::string, std::string>> headers;
};

// Tunables that only tests and benchmarks change.
struct ExecutorLimits {
    std::size_t decoded_body_cap = std::size_t{1} << 30;
};

std::expected<HttpResponse, std::string> execute_http_request(const HttpRequestOptions& options, const HttpCall& call,
                                                              const DbLocker& jar_db, CancelToken& cancel,
                                                              const ExecutorLimits& limits = {});

}  // namespace brevane_lib::infrastructure::http
