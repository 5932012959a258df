#pragma once
// Installing a verified package on Linux. An installed copy lives in
//   <root>/versions/<version>/   the unpacked package (brevane, VERSION, ...)
//   <root>/current -> versions/<version>
// and is started through <root>/current/brevane. A new version is unpacked
// beside the running one, checked, and made current by replacing the link
// in one rename; until then nothing of the running copy changes.

#include <expected>
#include <filesystem>
#include <string>

namespace brevane_lib::infrastructure::updates {

struct InstallLayout {
    std::filesystem::path root;
};

inline constexpr const char* kProgramName = "brevane";
inline constexpr const char* kVersionFile = "VERSION";

// The installed copy the program at `exe` belongs to, or why it is none.
std::expected<InstallLayout, std::string> install_layout_of(const std::filesystem::path& exe);

// Unpacks the package (a .tar.gz of the program's folder) as
// versions/<version>, checks that it holds the program and names the version,
// then switches `current` to it. Answers the new program's path.
std::expected<std::filesystem::path, std::string> install_package(const std::string& package_bytes,
                                                                  const InstallLayout& layout,
                                                                  const std::string& version);

}  // namespace brevane_lib::infrastructure::updates
