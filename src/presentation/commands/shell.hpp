#pragma once
// The page shell's small commands: launch link, packaged check, text files
// chosen in the dialogs, UI log lines and the ready signal.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace brevane_lib::presentation::commands {

// Whole-file read and write of a path the dialogs granted; the error texts
// read "<system description> (os error N)".
std::expected<std::string, std::string> read_granted_text_file(const std::filesystem::path& path);
std::expected<void, std::string> write_granted_text_file(const std::filesystem::path& path, std::string_view contents);

// Whether the program runs as an installed package (AppImage, Flatpak), whose
// updates come through its package manager rather than this program.
bool app_is_packaged();

// Resets the once-only launch-link flag (tests only).
void reset_launch_link_for_tests();

}  // namespace brevane_lib::presentation::commands
