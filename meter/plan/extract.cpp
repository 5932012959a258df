#include "plan/extract.hpp"

namespace brevane_meter::plan {

std::expected<Extractors, std::string> Extractors::compile(const std::vector<Extractor>& list) {
    Extractors out;
    for (size_t k = 0; k < list.size(); ++k) {
        const std::string where = "extractors[" + std::to_string(k) + "]: ";
        Item it{list[k], nullptr, 1};
        const std::string& type = it.spec.type;
        if (httpfile::trim(it.spec.var).empty()) return std::unexpected(where + "names no variable");
        if (type == "jsonpath") {
            out.needs_body_ = true;
        } else if (type == "regex") {
            out.needs_body_ = true;
            auto re = base::compile_pattern(it.spec.pattern);
            if (!re)
                return std::unexpected(where + "invalid pattern " + nlohmann::json(it.spec.pattern).dump() + ": " +
                                       re.error());
            it.re = *re;
            // Without a group the first capture is taken, or the whole match when the pattern has none.
            if (it.spec.group) {
                if (*it.spec.group < 0 || static_cast<size_t>(*it.spec.group) > it.re->mark_count())
                    return std::unexpected(where + "pattern has no group " + std::to_string(*it.spec.group));
                it.group = static_cast<size_t>(*it.spec.group);
            } else {
                it.group = it.re->mark_count() > 0 ? 1 : 0;
            }
        } else if (type == "header" || type == "cookie") {
            out.needs_head_ = true;
        } else {
            return std::unexpected(where + "unknown type " + nlohmann::json(type).dump());
        }
        out.items_.push_back(std::move(it));
    }
    return out;
}

std::optional<std::string> Extractors::apply(const Answer& a,
                                             const std::function<void(const std::string&, std::string)>& set) const {
    std::optional<std::string> missing;
    for (const Item& it : items_) {
        std::optional<std::string> found;
        const std::string& type = it.spec.type;
        if (type == "jsonpath") {
            if (const auto* doc = a.json_body())
                if (const auto* v = walk_json_path(*doc, it.spec.path)) found = json_text(*v);
        } else if (type == "regex") {
            if (auto c = base::pattern_capture(*it.re, a.view.body, it.group)) found = std::move(*c);
        } else if (type == "header") {
            found = a.header(it.spec.header);
        } else if (type == "cookie") {
            found = a.cookie(it.spec.cookie);
        }
        if (!found) found = it.spec.default_value;
        if (found)
            set(it.spec.var, std::move(*found));
        else if (it.spec.required.value_or(false) && !missing)
            missing = it.spec.var;
    }
    return missing;
}

}  // namespace brevane_meter::plan
