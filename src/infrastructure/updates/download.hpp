#pragma once
// Resumable download of an update package into its version folder: the
// bytes received stay in NAME.part beside the resume record NAME.part.json,
// and a later attempt asks only for the missing tail.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "infrastructure/updates/release.hpp"

namespace brevane_lib::infrastructure::updates {

struct PartMeta {
    std::string url;
    std::optional<std::string> etag;
    std::optional<std::uint64_t> total;
};
std::optional<PartMeta> read_part_meta(const std::filesystem::path& path);
void write_part_meta(const std::filesystem::path& path, const std::string& url, const std::optional<std::string>& etag,
                     std::optional<std::uint64_t> total);

std::optional<std::uint64_t> parse_content_range_start(std::string_view value);
std::optional<std::uint64_t> parse_content_range_total(std::string_view value);

// Wait before the next attempt after `failures` failed ones, in milliseconds.
std::uint64_t update_retry_delay(std::uint32_t failures);

inline constexpr std::uint32_t kMaxFailedAttempts = 9;
// A server that keeps refusing the range (416, or 206 at another offset)
// makes the download start over; this many times at most.
inline constexpr std::uint32_t kMaxStartOvers = 3;

struct DownloadHooks {
    // "brevane://update-progress" payloads, members in the event's order.
    std::function<void(const nlohmann::ordered_json&)> progress;
    // Waits between attempts (tests replace it).
    std::function<void(std::uint64_t ms)> sleep;
    std::function<std::uint64_t(std::uint32_t)> delay = update_retry_delay;
    // The package's check once it is complete.
    std::function<std::expected<void, std::string>(const std::string& bytes)> verify;
    long connect_timeout_s = 15;
    long read_timeout_s = 30;
};

// Fetches the record's package to `folder`/NAME; answers once it is complete
// and verified, or with the failure's text.
std::expected<void, std::string> download_package(const UpdateRecord& record, const std::filesystem::path& folder,
                                                  const DownloadHooks& hooks);

// Deletes every folder of `updates` other than `keep` (files stay).
void remove_other_versions(const std::filesystem::path& updates, const std::string& keep);

// The whole file, or the system's error text.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace brevane_lib::infrastructure::updates
