#pragma once
// The release document of the download service and what an offered release
// becomes: the update record the download and the install work on.

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevane_lib::infrastructure::updates {

// The platform entry this build reads under "platforms".
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // dot-separated identifiers
    std::string build;
};
std::optional<SemVer> parse_semver(std::string_view text);
// Semantic-version order; build metadata last, none sorting first.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

struct UpdateRecord {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<std::string> date;  // already in the answer's RFC 3339 form
    std::string download_url;
    std::string signature;
    std::map<std::string, std::string> headers;
    std::optional<std::string> proxy;
};

// A release document: the record when it offers a version above `current`,
// none when it does not; an error text when the document is unusable.
std::expected<std::optional<UpdateRecord>, std::string> parse_release_document(std::string_view body,
                                                                               std::string_view current);

// An RFC 3339 date-time rewritten as the answer gives it (no zero fraction,
// "Z" for a zero offset), or none when it is not one.
std::optional<std::string> normalise_rfc3339(std::string_view text);

// The last segment of the URL's path as written; "update.bin" when empty.
std::string update_file_name(std::string_view url);

// Deletes every folder of `dir` named as a version not above `running`.
void cleanup_versions(const std::filesystem::path& dir, std::string_view running);

}  // namespace brevane_lib::infrastructure::updates
