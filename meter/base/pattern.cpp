#include "pattern.hpp"

namespace brevane_meter::base {

std::expected<std::shared_ptr<const Pattern>, std::string> compile_pattern(const std::string& source) {
    try {
        return std::make_shared<const Pattern>(source, boost::regex::ECMAScript);
    } catch (const boost::regex_error& e) {
        std::string m = e.what();
        if (auto dot = m.find(". "); dot != std::string::npos) m.resize(dot);
        if (!m.empty() && m.back() == '.') m.pop_back();
        return std::unexpected(m);
    }
}

bool pattern_found(const Pattern& p, const std::string& text) {
    try {
        return boost::regex_search(text, p);
    } catch (const std::exception&) {
        return false;
    }
}

std::optional<std::string> pattern_capture(const Pattern& p, const std::string& text, size_t group) {
    try {
        boost::smatch m;
        if (boost::regex_search(text, m, p) && group < m.size() && m[group].matched) return m[group].str();
    } catch (const std::exception&) {}
    return std::nullopt;
}

}  // namespace brevane_meter::base
