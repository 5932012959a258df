#pragma once
// The files this run's open and save dialogs returned. The page's file
// commands read and write only these, so a page that was made to call them
// cannot reach any other file of the user.
//
// A grant is kept as the file's canonical path (links resolved when it is
// checked). Reading and writing then go through exactly that path, one
// component at a time without following any link, so a link swapped into the
// path after the check (by another program or user) makes the call fail
// instead of reaching another file.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace brevane_lib::support::runtime {

// Called by the dialog plug-in with every path the user chose.
void dialog_granted_paths(const std::vector<std::filesystem::path>& paths);
bool is_dialog_granted(const std::filesystem::path& path);
void clear_dialog_grants_for_tests();

struct GrantedFileError {
    bool not_granted = false;  // the path was not chosen in a dialog
    int os_error = 0;          // else the errno of the failed step
};

// The whole content of a granted file.
std::expected<std::string, GrantedFileError> read_granted_file(const std::filesystem::path& path);

// Replaces a granted file's content: written to a new temporary file beside it
// (created exclusively, 0600, never through a link) and renamed over it, so a
// failure leaves the old content whole. An existing file keeps its mode.
std::expected<void, GrantedFileError> write_granted_file(const std::filesystem::path& path, std::string_view contents);

}  // namespace brevane_lib::support::runtime
