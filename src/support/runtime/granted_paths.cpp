#include "support/runtime/granted_paths.hpp"

#include <mutex>
#include <set>

namespace brevane_lib::support::runtime {

namespace {

std::mutex g_mutex;
std::set<std::filesystem::path> g_paths;

// Absolute and with "." / ".." and links resolved as far as the path exists,
// so another spelling of the same file matches and a link swapped in later
// does not.
std::filesystem::path key_of(const std::filesystem::path& p) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(p, ec);
    if (ec) return p.lexically_normal();
    auto canon = std::filesystem::weakly_canonical(abs, ec);
    return ec ? abs.lexically_normal() : canon;
}

}  // namespace

void dialog_granted_paths(const std::vector<std::filesystem::path>& paths) {
    std::lock_guard l(g_mutex);
    for (const auto& p : paths)
        if (!p.empty()) g_paths.insert(key_of(p));
}

bool is_dialog_granted(const std::filesystem::path& path) {
    if (path.empty()) return false;
    auto k = key_of(path);
    std::lock_guard l(g_mutex);
    return g_paths.count(k) > 0;
}

void clear_dialog_grants_for_tests() {
    std::lock_guard l(g_mutex);
    g_paths.clear();
}

}  // namespace brevane_lib::support::runtime
