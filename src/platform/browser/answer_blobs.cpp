#include "platform/browser/answer_blobs.hpp"

#include <openssl/rand.h>

#include <stdexcept>

#include "support/text/utf8.hpp"

namespace brevane_lib::platform::browser {
namespace {

std::string new_blob_id() {
    unsigned char raw[18];
    if (RAND_bytes(raw, sizeof raw) != 1) throw std::runtime_error("no random bytes for a blob id");
    static constexpr char hex[] = "0123456789abcdef";
    std::string id;
    for (unsigned char c : raw) {
        id += hex[c >> 4];
        id += hex[c & 15];
    }
    return id;
}

template <class J, class Keep>
void walk(J& v, nlohmann::ordered_json& path, nlohmann::ordered_json& out, std::size_t min, Keep& keep) {
    if (v.is_string()) {
        auto& s = v.template get_ref<std::string&>();
        if (s.size() < min) return;
        std::string text = std::move(s);
        v = "";
        out.push_back(nlohmann::ordered_json{{"path", path}, {"id", keep(std::move(text))}});
    } else if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            path.push_back(it.key());
            walk(it.value(), path, out, min, keep);
            path.erase(path.size() - 1);
        }
    } else if (v.is_array()) {
        for (std::size_t i = 0; i < v.size(); ++i) {
            path.push_back(i);
            walk(v[i], path, out, min, keep);
            path.erase(path.size() - 1);
        }
    }
}

std::optional<std::uint32_t> hex4(std::string_view s, std::size_t at) {
    if (at + 4 > s.size()) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t k = at; k < at + 4; ++k) {
        char c = s[k];
        v <<= 4;
        if (c >= '0' && c <= '9')
            v |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            v |= static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            v |= static_cast<std::uint32_t>(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return v;
}

// The text of a JSON string's inside (between its quotes); none when an escape is malformed.
std::optional<std::string> unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t slash = s.find('\\', i);
        if (slash == std::string_view::npos) slash = s.size();
        out.append(s.data() + i, slash - i);
        if (slash == s.size()) break;
        if (slash + 1 >= s.size()) return std::nullopt;
        char e = s[slash + 1];
        i = slash + 2;
        switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                auto cp = hex4(s, i);
                if (!cp) return std::nullopt;
                i += 4;
                if (*cp >= 0xd800 && *cp <= 0xdbff && i + 6 <= s.size() && s[i] == '\\' && s[i + 1] == 'u') {
                    auto low = hex4(s, i + 2);
                    if (low && *low >= 0xdc00 && *low <= 0xdfff) {
                        support::text::append_utf8(out, 0x10000 + ((*cp - 0xd800) << 10) + (*low - 0xdc00));
                        i += 6;
                        break;
                    }
                }
                // A lone surrogate has no UTF-8 form: the replacement character stands for it.
                support::text::append_utf8(out, (*cp >= 0xd800 && *cp <= 0xdfff) ? 0xfffd : *cp);
                break;
            }
            default: return std::nullopt;
        }
    }
    return out;
}

// The index of the quote that closes the string opening at `open`, or npos.
std::size_t string_end(std::string_view s, std::size_t open) {
    std::size_t i = open + 1;
    for (;;) {
        i = s.find_first_of("\"\\", i);
        if (i == std::string_view::npos) return i;
        if (s[i] == '"') return i;
        i += 2;
    }
}

}  // namespace

std::optional<std::string> AnswerBlobs::take_long_strings(std::string_view text, nlohmann::ordered_json& list,
                                                          std::uint64_t owner) {
    struct Frame {
        bool object;
        std::size_t index = 0;
        std::string key;
        bool want_key = true;
    };
    std::vector<Frame> stack;
    list = nlohmann::ordered_json::array();
    std::string out;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size();) {
        switch (text[i]) {
            case '{':
                stack.push_back({true});
                ++i;
                break;
            case '[':
                stack.push_back({false, 0, {}, false});
                ++i;
                break;
            case '}':
            case ']':
                if (stack.empty()) return std::nullopt;
                stack.pop_back();
                ++i;
                break;
            case ',':
                if (!stack.empty()) {
                    if (stack.back().object)
                        stack.back().want_key = true;
                    else
                        ++stack.back().index;
                }
                ++i;
                break;
            case '"': {
                std::size_t end = string_end(text, i);
                if (end == std::string_view::npos) return std::nullopt;
                std::string_view inside = text.substr(i + 1, end - i - 1);
                if (!stack.empty() && stack.back().object && stack.back().want_key) {
                    auto key = unescape(inside);
                    if (!key) return std::nullopt;
                    stack.back().key = std::move(*key);
                    stack.back().want_key = false;
                } else if (inside.size() >= min_bytes_) {
                    // An escaped text is never shorter than its value: only these can be long.
                    auto value = unescape(inside);
                    if (!value) return std::nullopt;
                    if (value->size() >= min_bytes_) {
                        auto path = nlohmann::ordered_json::array();
                        for (const auto& f : stack) {
                            if (f.object)
                                path.push_back(f.key);
                            else
                                path.push_back(f.index);
                        }
                        out.append(text.data() + copied, i - copied);
                        out += "\"\"";
                        copied = end + 1;
                        list.push_back(
                            nlohmann::ordered_json{{"path", std::move(path)}, {"id", keep(std::move(*value), owner)}});
                    }
                }
                i = end + 1;
                break;
            }
            default: ++i;
        }
    }
    if (list.empty()) return std::nullopt;
    out.append(text.data() + copied, text.size() - copied);
    return out;
}

AnswerBlobs::AnswerBlobs(std::size_t max_bytes, std::size_t max_count, std::size_t min_bytes,
                         std::chrono::milliseconds unused_for)
    : max_bytes_(max_bytes), max_count_(max_count), min_bytes_(min_bytes), unused_for_(unused_for) {}

void AnswerBlobs::sweep_locked() const {
    const auto now = now_();
    std::erase_if(kept_, [&](const Kept& k) {
        if (now - k.used <= unused_for_) return false;
        bytes_ -= k.text->size();
        return true;
    });
}

void AnswerBlobs::sweep() {
    std::lock_guard l(m_);
    sweep_locked();
}

void AnswerBlobs::drop_owner(std::uint64_t owner) {
    if (owner == 0) return;
    std::lock_guard l(m_);
    std::erase_if(kept_, [&](const Kept& k) {
        if (k.owner != owner) return false;
        bytes_ -= k.text->size();
        return true;
    });
    sweep_locked();
}

std::size_t AnswerBlobs::count() const {
    std::lock_guard l(m_);
    return kept_.size();
}

std::string AnswerBlobs::keep(std::string text, std::uint64_t owner) {
    Kept k{new_blob_id(), std::make_shared<const std::string>(std::move(text)), owner, {}};
    std::lock_guard l(m_);
    sweep_locked();
    k.used = now_();
    bytes_ += k.text->size();
    kept_.push_back(k);
    // The newest stays even when it alone is over the bound: the page is about to read it.
    while (kept_.size() > 1 && (bytes_ > max_bytes_ || kept_.size() > max_count_)) {
        bytes_ -= kept_.front().text->size();
        kept_.pop_front();
    }
    return k.id;
}

nlohmann::ordered_json AnswerBlobs::take_long_strings(nlohmann::ordered_json& value, std::uint64_t owner) {
    auto out = nlohmann::ordered_json::array();
    auto path = nlohmann::ordered_json::array();
    auto keep_one = [this, owner](std::string text) { return keep(std::move(text), owner); };
    walk(value, path, out, min_bytes_, keep_one);
    return out;
}

nlohmann::ordered_json AnswerBlobs::take_long_strings(nlohmann::json& value, std::uint64_t owner) {
    auto out = nlohmann::ordered_json::array();
    auto path = nlohmann::ordered_json::array();
    auto keep_one = [this, owner](std::string text) { return keep(std::move(text), owner); };
    walk(value, path, out, min_bytes_, keep_one);
    return out;
}

std::shared_ptr<const std::string> AnswerBlobs::find(const std::string& id) const {
    std::lock_guard l(m_);
    sweep_locked();
    for (auto& k : kept_)
        if (k.id == id) {
            k.used = now_();
            return k.text;
        }
    return nullptr;
}

std::expected<void, AnswerBlobs::Refused> AnswerBlobs::put_back(std::string_view refs, nlohmann::json& args,
                                                                std::size_t body_bytes, std::size_t max_bytes) const {
    const Refused bad{400, "X-Brevane-Blob-Refs is not a list of {path, id}"};
    auto list = nlohmann::json::parse(refs, nullptr, false);
    if (!list.is_array()) return std::unexpected(bad);
    // Every place and text is found first and the total counted; only a call
    // within the limit is built.
    std::vector<std::pair<nlohmann::json*, std::shared_ptr<const std::string>>> places;
    std::size_t total = body_bytes;
    for (const auto& ref : list) {
        if (!ref.is_object() || !ref.contains("path") || !ref["path"].is_array() || !ref.contains("id") ||
            !ref["id"].is_string())
            return std::unexpected(bad);
        nlohmann::json* at = &args;
        for (const auto& step : ref["path"]) {
            if (step.is_string() && at->is_object() && at->contains(step.get<std::string>())) {
                at = &(*at)[step.get<std::string>()];
            } else if (step.is_number_unsigned() && at->is_array() && step.get<std::size_t>() < at->size()) {
                at = &(*at)[step.get<std::size_t>()];
            } else {
                return std::unexpected(Refused{400, "a blob ref names no place in the arguments"});
            }
        }
        if (!at->is_string() || !at->get_ref<const std::string&>().empty())
            return std::unexpected(Refused{400, "a blob ref must stand where the arguments hold \"\""});
        auto text = find(ref["id"].get<std::string>());
        if (!text) return std::unexpected(Refused{409, "the kept text is gone; send it whole"});
        total += text->size();
        if (total > max_bytes)
            return std::unexpected(Refused{413, "the arguments with the kept texts they name are over the limit of " +
                                                    std::to_string(max_bytes) + " bytes for a call"});
        places.emplace_back(at, std::move(text));
    }
    for (auto& [at, text] : places) {
        // A second ref to the same place finds the text there, not "".
        if (!at->get_ref<const std::string&>().empty())
            return std::unexpected(Refused{400, "a blob ref must stand where the arguments hold \"\""});
        *at = *text;
    }
    return {};
}

}  // namespace brevane_lib::platform::browser
