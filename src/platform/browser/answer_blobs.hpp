#pragma once
// Long strings of the browser shell's call answers, sent apart from the JSON.
//
// A page that asks for it (X-Brevane-Blobs: 1) gets every string of at least
// kBlobMinBytes out of the answer's JSON: the answer holds "" in its place
// and names it under "blobs" as {"path": [...], "id": "..."}; the page reads
// the text from GET /blob/<id>. The shell keeps the strings for a while, so
// the page can name one again in a later call (X-Brevane-Blob-Refs) instead of
// sending it back: a large response body goes into the history that way. The
// JSON of a 50 MB body is never escaped, parsed or sent twice.
//
// A kept text lasts a minute after it was kept or last asked for, and one
// kept for a socket's call goes when that socket closes: a page that never
// reads what it asked for, or went away, leaves nothing held.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace brevane_lib::platform::browser {

inline constexpr std::size_t kBlobMinBytes = 256 * 1024;

class AnswerBlobs {
  public:
    using Clock = std::chrono::steady_clock;
    // Strings kept, in bytes and in number; the oldest go first.
    explicit AnswerBlobs(std::size_t max_bytes = 512ull * 1024 * 1024, std::size_t max_count = 32,
                         std::size_t min_bytes = kBlobMinBytes,
                         std::chrono::milliseconds unused_for = std::chrono::seconds(60));

    // Moves every long string of `value` into the store and answers the list of {path, id}; `value` keeps "" in
    // their places. Answers an empty list (and leaves `value`) when there is none. `owner` names the socket the
    // texts were kept for (0: none), so drop_owner() can let them go with it.
    nlohmann::ordered_json take_long_strings(nlohmann::ordered_json& value, std::uint64_t owner = 0);
    nlohmann::ordered_json take_long_strings(nlohmann::json& value, std::uint64_t owner = 0);
    // The same for an answer already written as JSON text, without reading it
    // into a tree: answers the text with "" in their places, or none when the
    // text holds no long string (or is not JSON this reader follows).
    std::optional<std::string> take_long_strings(std::string_view json_text, nlohmann::ordered_json& list,
                                                 std::uint64_t owner = 0);

    std::size_t min_bytes() const { return min_bytes_; }

    // The text of a kept string; none when it was never kept or has gone.
    std::shared_ptr<const std::string> find(const std::string& id) const;

    // Puts the kept strings named by `refs` ([{path, id}]) into `args`, each at
    // its path where "" stands. Fails with the text the shell answers: 409
    // when a string has gone (the page then sends it whole), 400 for refs
    // that do not fit the arguments, 413 when the call's `body_bytes` and the
    // texts named come to more than `max_bytes` (counted before anything is
    // copied: one kept text named a hundred times is a hundred copies).
    struct Refused {
        int status;
        std::string message;
    };
    std::expected<void, Refused> put_back(std::string_view refs, nlohmann::json& args, std::size_t body_bytes,
                                          std::size_t max_bytes) const;

    // Keeps a text as it stands (a whole answer too large to send inline)
    // and answers its id.
    std::string keep(std::string text, std::uint64_t owner = 0);

    // Lets go of every text kept for `owner` (its socket closed).
    void drop_owner(std::uint64_t owner);
    // Lets go of the texts unused for longer than their time; every other
    // call does it too.
    void sweep();
    std::size_t count() const;
    // Tests move time on by hand.
    void set_clock(std::function<Clock::time_point()> now) { now_ = std::move(now); }

  private:
    void sweep_locked() const;

    mutable std::mutex m_;
    struct Kept {
        std::string id;
        std::shared_ptr<const std::string> text;
        std::uint64_t owner = 0;
        Clock::time_point used;
    };
    mutable std::deque<Kept> kept_;
    mutable std::size_t bytes_ = 0;
    std::size_t max_bytes_;
    std::size_t max_count_;
    std::size_t min_bytes_;
    Clock::duration unused_for_;
    std::function<Clock::time_point()> now_ = [] { return Clock::now(); };
};

}  // namespace brevane_lib::platform::browser
