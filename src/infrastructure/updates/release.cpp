#include "infrastructure/updates/release.hpp"

#include <charconv>
#include <regex>

#include <nlohmann/json.hpp>

namespace brevane_lib::infrastructure::updates {

namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::optional<std::uint64_t> number(std::string_view s) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        auto i = s.find(sep, start);
        out.push_back(s.substr(start, i == std::string_view::npos ? std::string_view::npos : i - start));
        if (i == std::string_view::npos) break;
        start = i + 1;
    }
    return out;
}

bool ident_ok(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
    return true;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    auto plus = text.find('+');
    if (plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        for (auto id : split(v.build, '.'))
            if (!ident_ok(id)) return std::nullopt;
        text = text.substr(0, plus);
    }
    auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            if (!ident_ok(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
            v.pre.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    auto a = number(core[0]), b = number(core[1]), c = number(core[2]);
    if (!a || !b || !c) return std::nullopt;
    v.major = *a;
    v.minor = *b;
    v.patch = *c;
    return v;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    for (std::size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const auto &x = a.pre[i], &y = b.pre[i];
        bool nx = all_digits(x), ny = all_digits(y);
        if (nx && ny) {
            if (auto c = x.size() <=> y.size(); c != 0) return c;
            if (auto c = x <=> y; c != 0) return c;
        } else if (nx != ny) {
            return nx ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x <=> y; c != 0) {
            return c;
        }
    }
    if (auto c = a.pre.size() <=> b.pre.size(); c != 0) return c;
    return a.build <=> b.build;
}

std::optional<std::string> normalise_rfc3339(std::string_view text) {
    static const std::regex re(
        R"(^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(\.(\d+))?([Zz]|[+-]\d{2}:\d{2})$)");
    std::cmatch m;
    if (!std::regex_match(text.data(), text.data() + text.size(), m, re)) return std::nullopt;
    int mo = std::stoi(m[2]), d = std::stoi(m[3]), h = std::stoi(m[4]), mi = std::stoi(m[5]), s = std::stoi(m[6]);
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
    std::string out =
        m[1].str() + "-" + m[2].str() + "-" + m[3].str() + "T" + m[4].str() + ":" + m[5].str() + ":" + m[6].str();
    std::string frac = m[8].str();
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    if (!frac.empty()) out += "." + frac;
    std::string off = m[9].str();
    if (off == "z" || off == "Z" || off == "+00:00" || off == "-00:00")
        out += "Z";
    else
        out += off;
    return out;
}

std::expected<std::optional<UpdateRecord>, std::string> parse_release_document(std::string_view body,
                                                                               std::string_view current) {
    auto doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return std::unexpected(std::string("the release document is not a JSON object"));
    auto text_at = [&](const nlohmann::json& o, const char* key) -> std::optional<std::string> {
        auto it = o.find(key);
        if (it == o.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto version = text_at(doc, "version");
    if (!version) return std::unexpected(std::string("the release document has no version"));
    std::string v = *version;
    if (!v.empty() && v[0] == 'v') v.erase(0, 1);
    auto offered = parse_semver(v);
    if (!offered) return std::unexpected("the release document's version is not a semantic version: " + *version);
    auto running = parse_semver(current);
    if (!running) return std::unexpected("the running version is not a semantic version: " + std::string(current));
    if (compare(*offered, *running) != std::strong_ordering::greater) return std::optional<UpdateRecord>{};

    auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object())
        return std::unexpected(std::string("the release document has no platforms"));
    auto entry = platforms->find(std::string(kPlatformKey));
    if (entry == platforms->end() || !entry->is_object())
        return std::unexpected("the release document has no entry for " + std::string(kPlatformKey));
    auto url = text_at(*entry, "url");
    auto sig = text_at(*entry, "signature");
    if (!url || url->empty()) return std::unexpected("the " + std::string(kPlatformKey) + " entry has no url");
    if (!sig || sig->empty()) return std::unexpected("the " + std::string(kPlatformKey) + " entry has no signature");

    UpdateRecord r;
    r.version = v;
    r.current_version = std::string(current);
    r.notes = text_at(doc, "notes");
    if (auto d = text_at(doc, "pub_date")) r.date = normalise_rfc3339(*d);
    r.download_url = *url;
    r.signature = *sig;
    return std::optional<UpdateRecord>(std::move(r));
}

std::string update_file_name(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return "update.bin";
    auto rest = url.substr(scheme + 3);
    auto end = rest.find_first_of("?#");
    rest = rest.substr(0, end);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return "update.bin";
    auto path = rest.substr(slash);
    auto name = path.substr(path.rfind('/') + 1);
    if (name.empty() || name == "." || name == "..") return "update.bin";
    return std::string(name);
}

void cleanup_versions(const std::filesystem::path& dir, std::string_view running) {
    auto current = parse_semver(running);
    if (!current) return;
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        auto name = it->path().filename().string();
        auto v = parse_semver(name);
        if (!v || compare(*v, *current) == std::strong_ordering::greater) continue;
        std::error_code rm;
        std::filesystem::remove_all(it->path(), rm);
    }
}

}  // namespace brevane_lib::infrastructure::updates
