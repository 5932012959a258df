#include "infrastructure/updates/install.hpp"

#include <unistd.h>

#include <fstream>
#include <vector>

#include "infrastructure/updates/download.hpp"
#include "support/process/own_files.hpp"
#include "support/process/spawn.hpp"

namespace brevane_lib::infrastructure::updates {

namespace fs = std::filesystem;

namespace {

// Runs tar without a shell, its output discarded; none of our descriptors
// reaches it. Its exit status, or -1.
int run_tar(const std::vector<std::string>& argv) {
    support::process::SpawnOptions o;
    o.out = o.err = support::process::Stdio::null;
    auto started = support::process::spawn_child(argv, o);
    if (!started) return -1;
    return support::process::wait_program(started->pid);
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

std::expected<InstallLayout, std::string> install_layout_of(const fs::path& exe) {
    std::error_code ec;
    auto real = fs::weakly_canonical(exe, ec);
    if (ec) real = exe;
    auto folder = real.parent_path();
    auto versions = folder.parent_path();
    auto root = versions.parent_path();
    auto link = root / "current";
    if (versions.filename() != "versions" || !fs::is_symlink(link, ec))
        return std::unexpected("this copy of Brevane (" + real.string() +
                               ") is not an installed release; updates install only into a copy installed from a "
                               "release package");
    return InstallLayout{root};
}

std::expected<fs::path, std::string> install_package(const std::string& package_bytes, const InstallLayout& layout,
                                                     const std::string& version) {
    if (version.empty() || version.find('/') != std::string::npos || version.starts_with("."))
        return std::unexpected("not a version folder name: " + version);
    const fs::path versions = layout.root / "versions";
    const fs::path staging = versions / (".incoming-" + version);
    const fs::path archive = versions / (".incoming-" + version + ".tar.gz");
    const fs::path target = versions / version;
    std::error_code ec;
    auto cleanup = [&] {
        std::error_code e;
        fs::remove_all(staging, e);
        fs::remove(archive, e);
    };
    cleanup();
    fs::create_directories(staging, ec);
    if (ec) return std::unexpected("could not create " + staging.string() + ": " + ec.message());
    {
        support::process::OutFile out(archive);
        out.write(package_bytes.data(), static_cast<std::streamsize>(package_bytes.size()));
        out.close();
        if (!out) {
            cleanup();
            return std::unexpected("could not write " + archive.string());
        }
    }
    int rc = run_tar({"tar", "-xzf", archive.string(), "-C", staging.string(), "--no-same-owner",
                      "--no-same-permissions", "--delay-directory-restore"});
    if (rc != 0) {
        cleanup();
        return std::unexpected(std::string("the update package is not a readable .tar.gz archive") +
                               (rc < 0 ? " (tar could not be started)" : ""));
    }
    const fs::path program = staging / kProgramName;
    if (!fs::is_regular_file(program, ec) || ::access(program.c_str(), X_OK) != 0) {
        cleanup();
        return std::unexpected(std::string("the update package holds no executable ") + kProgramName);
    }
    auto named = read_whole_file(staging / kVersionFile);
    if (!named || trimmed(*named) != version) {
        cleanup();
        return std::unexpected("the update package is not version " + version);
    }
    fs::remove(archive, ec);
    // A folder of this version that is not the running one (an earlier,
    // failed try) is replaced.
    auto current = fs::read_symlink(layout.root / "current", ec);
    if (!ec && current.filename() == version) {
        cleanup();
        return std::unexpected("version " + version + " is already the current one");
    }
    fs::remove_all(target, ec);
    fs::rename(staging, target, ec);
    if (ec) {
        cleanup();
        return std::unexpected("could not move the new version into place: " + ec.message());
    }
    const fs::path next_link = layout.root / ".current.next";
    fs::remove(next_link, ec);
    fs::create_symlink(fs::path("versions") / version, next_link, ec);
    if (ec) return std::unexpected("could not switch to the new version: " + ec.message());
    fs::rename(next_link, layout.root / "current", ec);
    if (ec) {
        fs::remove(next_link, ec);
        return std::unexpected("could not switch to the new version: " + ec.message());
    }
    return layout.root / "current" / kProgramName;
}

}  // namespace brevane_lib::infrastructure::updates
