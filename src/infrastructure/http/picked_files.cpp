#include "infrastructure/http/picked_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "infrastructure/http/url.hpp"

namespace brevane_lib::infrastructure::http {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRecordName = "picked-files.json";

// Another spelling of the same file ("..", a link to it) is the same file; a
// link put in its place later is not.
std::string key_of(const std::string& path) {
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    if (ec) return fs::path(path).lexically_normal().string();
    fs::path canon = fs::weakly_canonical(abs, ec);
    return (ec ? abs.lexically_normal() : canon).string();
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return {};
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

std::string unpicked_files_error(const std::vector<std::string>& paths) {
    return kUnpickedFilesError + nlohmann::json(paths).dump();
}

std::vector<std::string> form_file_paths(const std::vector<FormDataPart>& parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) {
        if (p.type != "file" || !p.file_path || p.file_path->empty() || trim_ascii(p.key).empty()) continue;
        if (std::find(out.begin(), out.end(), *p.file_path) == out.end()) out.push_back(*p.file_path);
    }
    return out;
}

std::string this_machine_id() {
    for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::string id(trim_ascii(read_all(file)));
        if (!id.empty()) return id;
    }
    return {};
}

PickedFiles::PickedFiles(fs::path record, std::string machine)
    : record_(std::move(record)), machine_(std::move(machine)) {
    if (record_.empty()) return;
    auto doc = nlohmann::json::parse(read_all(record_), nullptr, false);
    if (!doc.is_object() || doc.value("machine", std::string()) != machine_) return;
    auto list = doc.find("paths");
    if (list == doc.end() || !list->is_array()) return;
    for (const auto& p : *list)
        if (p.is_string()) paths_.insert(p.get<std::string>());
}

std::expected<void, std::string> PickedFiles::allow(const std::vector<std::string>& paths) {
    std::lock_guard lock(m_);
    std::set<std::string> next = paths_;
    for (const auto& p : paths)
        if (!p.empty()) next.insert(key_of(p));
    if (next == paths_) return {};
    if (auto w = write(next); !w) return w;
    paths_ = std::move(next);
    return {};
}

bool PickedFiles::allowed(const std::string& path) const {
    if (path.empty()) return false;
    const std::string key = key_of(path);
    std::lock_guard lock(m_);
    return paths_.count(key) > 0;
}

std::vector<std::string> PickedFiles::refused(const std::vector<std::string>& paths) const {
    std::vector<std::string> out;
    for (const auto& p : paths)
        if (!allowed(p)) out.push_back(p);
    return out;
}

// Written beside the record under a new name and renamed over it, so a failed
// write leaves the old record whole; readable by this user only.
std::expected<void, std::string> PickedFiles::write(const std::set<std::string>& paths) const {
    if (record_.empty()) return {};
    const std::string text = nlohmann::json{{"machine", machine_}, {"paths", paths}}.dump(1) + "\n";
    const fs::path tmp = record_.string() + ".new";
    auto failed = [&](const char* step) {
        std::string why = std::strerror(errno);
        ::unlink(tmp.c_str());
        return std::unexpected("could not " + std::string(step) + " " + record_.string() + ": " + why);
    };
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return failed("write");
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return failed("write");
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        ::close(fd);
        return failed("write");
    }
    if (::close(fd) != 0) return failed("write");
    if (::rename(tmp.c_str(), record_.c_str()) != 0) return failed("replace");
    return {};
}

PickedFiles& PickedFilesState::of(const fs::path& data_dir) {
    std::call_once(once_, [&] {
        files_ =
            std::make_unique<PickedFiles>(data_dir.empty() ? fs::path() : data_dir / kRecordName, this_machine_id());
    });
    return *files_;
}

}  // namespace brevane_lib::infrastructure::http
