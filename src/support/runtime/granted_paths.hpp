#pragma once
// The files this run's open and save dialogs returned. The page's file
// commands read and write only these, so a page that was made to call them
// cannot reach any other file of the user.

#include <filesystem>
#include <vector>

namespace brevane_lib::support::runtime {

// Called by the dialog plug-in with every path the user chose.
void dialog_granted_paths(const std::vector<std::filesystem::path>& paths);
bool is_dialog_granted(const std::filesystem::path& path);
void clear_dialog_grants_for_tests();

}  // namespace brevane_lib::support::runtime
