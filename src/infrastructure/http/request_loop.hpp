#pragma once
// The HTTP client's one I/O thread: a libcurl multi handle that carries every
// transfer of every call at once. Work around the transfers (cookie jar,
// form files, decoding) runs elsewhere; this thread only moves bytes.

#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <curl/curl.h>

namespace brevane_lib::infrastructure::http {

class RequestLoop {
  public:
    // Runs on the loop thread once per add(): with the transfer's result, or
    // with CURLE_ABORTED_BY_CALLBACK when remove() took it out first.
    using Done = std::function<void(CURLcode)>;

    // The process's loop; its thread starts on first use.
    static RequestLoop& shared();

    RequestLoop();
    ~RequestLoop();
    RequestLoop(const RequestLoop&) = delete;
    RequestLoop& operator=(const RequestLoop&) = delete;

    // Both may be called from any thread, the loop's own included.
    void add(CURL* easy, Done done);
    void remove(CURL* easy);

    // Transfers on the loop right now (for tests).
    std::size_t active();

  private:
    void run();

    std::mutex m_;
    std::vector<std::pair<CURL*, Done>> to_add_;
    std::vector<CURL*> to_remove_;
    std::map<CURL*, Done> running_;
    bool stop_ = false;
    CURLM* multi_;
    std::thread thread_;
};

}  // namespace brevane_lib::infrastructure::http
