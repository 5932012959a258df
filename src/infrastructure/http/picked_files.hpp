#pragma once
// The local files that this user chose for a request's form in this program on
// this machine: picked in a file field, or allowed when a send asked. A send
// reads a form file only when its path is here. A request that came from an
// import, or from a colleague's collection through a team, names paths that
// nobody here chose; reading one unasked would upload whichever file of this
// user it happens to name.
//
// The record is a file in the program's data folder, never synced, and names
// the machine it was made on: a data folder carried to another machine starts
// with no file chosen there.

#include <expected>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "infrastructure/http/records.hpp"

namespace brevane_lib::infrastructure::http {

// The start of the error a send answers when it would read files not chosen
// here; the paths follow as a JSON array, which the page reads back to ask.
inline constexpr const char* kUnpickedFilesError =
    "Not sent: this request reads local files that were not chosen on this machine: ";

std::string unpicked_files_error(const std::vector<std::string>& paths);

// The form's file paths that a send would read: file parts that are sent
// (a key that is not blank, a path that is not empty), each path once.
std::vector<std::string> form_file_paths(const std::vector<FormDataPart>& parts);

// This machine's id (the system's machine-id file), or "" when it has none.
std::string this_machine_id();

class PickedFiles {
  public:
    // `record` is the file that keeps the list; an empty path keeps it in
    // memory only. A record of another machine, or one that cannot be read,
    // counts as empty.
    PickedFiles(std::filesystem::path record, std::string machine);

    // Adds the paths (as their canonical form) and writes the record; on a
    // failed write the record on disk and in memory stay as they were.
    std::expected<void, std::string> allow(const std::vector<std::string>& paths);
    bool allowed(const std::string& path) const;
    // Those of `paths` that are not allowed, in their order.
    std::vector<std::string> refused(const std::vector<std::string>& paths) const;

  private:
    std::expected<void, std::string> write(const std::set<std::string>& paths) const;

    const std::filesystem::path record_;
    const std::string machine_;
    mutable std::mutex m_;
    std::set<std::string> paths_;
};

// The network area's record, made from the application's data folder when first used.
class PickedFilesState {
  public:
    PickedFiles& of(const std::filesystem::path& data_dir);

  private:
    std::once_flag once_;
    std::unique_ptr<PickedFiles> files_;
};

}  // namespace brevane_lib::infrastructure::http
