#pragma once
// The program's own files (settings and stored data in brevane.db, the log,
// the crash and session files) are readable by this user only: folders 0700,
// files 0600. Folders and files left wider by an older run are tightened.

#include <expected>
#include <filesystem>
#include <string>

namespace brevane_lib::platform {

// Creates `dir` and each missing parent with mode 0700. An existing `dir` of
// this user loses its group and other bits; parents that were already there
// (the home folder, ~/.local) are left as they are.
std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir);

// An existing file of this user loses its group and other bits (a link is
// not followed). A missing file stays missing.
std::expected<void, std::string> tighten_private_file(const std::filesystem::path& file);

// Before the database opens: its folder private, the database file created
// 0600 when missing (SQLite gives its WAL and shared-memory files the
// database file's mode) and, with the WAL and shared-memory files of an
// earlier run, tightened. Failures are left for the open to report.
void prepare_private_database(const std::filesystem::path& db_file);

}  // namespace brevane_lib::platform
