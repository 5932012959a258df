#include "infrastructure/updates/download.hpp"

#include <curl/curl.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/text/ascii.hpp"
#include "support/text/utf8.hpp"
#include "support/process/own_files.hpp"

namespace brevane_lib::infrastructure::updates {

namespace fs = std::filesystem;

namespace {

std::optional<std::uint64_t> decimal_u64(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

const char* reason_phrase(long status) {
    switch (status) {
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 408: return "Request Timeout";
        case 410: return "Gone";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "";
    }
}

std::optional<std::uint64_t> size_of(const fs::path& p) {
    std::error_code ec;
    auto s = fs::file_size(p, ec);
    if (ec) return std::nullopt;
    return s;
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

enum class Outcome { done, start_over, retry, fail };

struct Attempt {
    // Request.
    std::uint64_t offset = 0;
    std::optional<std::string> sent_etag;
    // Answer.
    long status = 0;
    std::map<std::string, std::string> headers;  // lower-case names, last answer only
    bool body_started = false;
    bool start_over = false;
    std::string fail_text;  // a final failure found inside a callback
    std::FILE* file = nullptr;
    std::optional<std::uint64_t> total;
    std::uint64_t held = 0;
    std::chrono::steady_clock::time_point last_notice;
    // Context.
    const UpdateRecord* record = nullptr;
    const DownloadHooks* hooks = nullptr;
    fs::path part, meta;
    std::string url;
};

void notify(Attempt& a, std::uint64_t downloaded, std::optional<std::uint64_t> total, std::uint32_t attempt,
            std::optional<std::uint64_t> retry_ms) {
    if (!a.hooks->progress) return;
    nlohmann::ordered_json j;
    j["version"] = a.record->version;
    j["downloaded"] = downloaded;
    j["total"] = total ? nlohmann::ordered_json(*total) : nlohmann::ordered_json(nullptr);
    j["attempt"] = attempt;
    j["retryInMs"] = retry_ms ? nlohmann::ordered_json(*retry_ms) : nlohmann::ordered_json(nullptr);
    a.hooks->progress(j);
}

std::optional<std::string> header(const Attempt& a, const std::string& name) {
    auto it = a.headers.find(name);
    if (it == a.headers.end()) return std::nullopt;
    return it->second;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto& a = *static_cast<Attempt*>(user);
    std::string line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.starts_with("HTTP/")) {
        a.headers.clear();  // a redirect's or an interim answer's headers are not the package's
        return size * n;
    }
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
        a.headers[support::text::ascii_lower(line.substr(0, colon))] = value;
    }
    return size * n;
}

// Decides what the answer means before its first body byte is kept.
bool open_for_answer(Attempt& a, CURL* curl) {
    a.body_started = true;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
    if (a.status == 416 || a.status < 200 || a.status > 299) return true;  // body ignored
    std::optional<std::string> etag = header(a, "etag");
    if (etag) {
        for (unsigned char c : *etag)
            if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) {
                etag.reset();
                break;
            }
    }
    std::optional<std::uint64_t> length;
    if (auto cl = header(a, "content-length")) length = decimal_u64(*cl);
    if (a.status == 206) {
        auto range = header(a, "content-range");
        auto start = range ? parse_content_range_start(*range) : std::nullopt;
        if (!start || *start != a.offset) {
            a.start_over = true;
            return false;
        }
        a.total = parse_content_range_total(*range);
        a.file = support::process::fopen_own(a.part, "ab");
        if (!a.file) {
            a.fail_text = std::strerror(errno);
            return false;
        }
        write_part_meta(a.meta, a.url, etag ? etag : a.sent_etag, a.total);
        a.held = a.offset;
    } else {
        a.file = support::process::fopen_own(a.part, "wb");
        if (!a.file) {
            a.fail_text = std::strerror(errno);
            return false;
        }
        a.total = length;
        write_part_meta(a.meta, a.url, etag, length);
        a.held = 0;
    }
    a.last_notice = std::chrono::steady_clock::now();
    return true;
}

struct WriteCtx {
    Attempt* a;
    CURL* curl;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto& ctx = *static_cast<WriteCtx*>(user);
    auto& a = *ctx.a;
    if (!a.body_started && !open_for_answer(a, ctx.curl)) return 0;
    if (!a.file) return size * n;  // an error page
    if (std::fwrite(data, 1, size * n, a.file) != size * n) {
        a.fail_text = std::strerror(errno);
        return 0;
    }
    a.held += size * n;
    auto now = std::chrono::steady_clock::now();
    if (now - a.last_notice >= std::chrono::milliseconds(100)) {
        notify(a, a.held, a.total, 0, std::nullopt);
        a.last_notice = now;
    }
    return size * n;
}

std::pair<Outcome, std::string> run_attempt(Attempt& a) {
    auto meta = read_part_meta(a.meta);
    if (!meta || meta->url != a.url) {
        remove_quietly(a.part);
        remove_quietly(a.meta);
        a.offset = 0;
    } else {
        a.offset = size_of(a.part).value_or(0);
        a.sent_etag = meta->etag;
    }
    CURL* curl = curl_easy_init();
    if (!curl) return {Outcome::fail, "the HTTP client could not be created"};
    curl_slist* hdrs = nullptr;
    for (const auto& [k, v] : a.record->headers) hdrs = curl_slist_append(hdrs, (k + ": " + v).c_str());
    if (a.offset > 0) {
        hdrs = curl_slist_append(hdrs, ("Range: bytes=" + std::to_string(a.offset) + "-").c_str());
        if (a.sent_etag) hdrs = curl_slist_append(hdrs, ("If-Range: " + *a.sent_etag).c_str());
    }
    const std::string agent = "Brevane/" + a.record->current_version + " (updater)";
    WriteCtx ctx{&a, curl};
    char err[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_URL, a.url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, hdrs);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, a.hooks->connect_timeout_s);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, a.hooks->read_timeout_s);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, err);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &a);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ctx);
    if (a.record->proxy) curl_easy_setopt(curl, CURLOPT_PROXY, a.record->proxy->c_str());
    CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK && !a.body_started) open_for_answer(a, curl);  // an answer without a body
    curl_easy_cleanup(curl);
    curl_slist_free_all(hdrs);
    auto close = [&] {
        if (a.file) std::fclose(a.file);
        a.file = nullptr;
    };
    if (!a.fail_text.empty()) {
        close();
        return {Outcome::fail, a.fail_text};
    }
    if (a.start_over || a.status == 416) {
        close();
        remove_quietly(a.part);
        remove_quietly(a.meta);
        return {Outcome::start_over, ""};
    }
    if (rc != CURLE_OK && !a.body_started) {
        close();
        return {Outcome::retry, err[0] ? std::string(err) : std::string(curl_easy_strerror(rc))};
    }
    if (a.status < 200 || a.status > 299) {
        close();
        std::string text = "download request failed with status " + std::to_string(a.status);
        if (const char* r = reason_phrase(a.status); *r) text += std::string(" ") + r;
        return {Outcome::fail, text};
    }
    if (rc != CURLE_OK) {
        close();
        return {Outcome::retry, err[0] ? std::string(err) : std::string(curl_easy_strerror(rc))};
    }
    if (std::fflush(a.file) != 0) {
        std::string e = std::strerror(errno);
        close();
        return {Outcome::fail, e};
    }
    close();
    if (a.total && *a.total != a.held)
        return {Outcome::retry,
                "incomplete download: " + std::to_string(a.held) + " of " + std::to_string(*a.total) + " bytes"};
    notify(a, a.held, a.total, 0, std::nullopt);
    return {Outcome::done, ""};
}

}  // namespace

std::optional<PartMeta> read_part_meta(const fs::path& path) {
    auto text = read_whole_file(path);
    if (!text) return std::nullopt;
    auto j = nlohmann::json::parse(*text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto url = j.find("url");
    if (url == j.end() || !url->is_string()) return std::nullopt;
    PartMeta m;
    m.url = url->get<std::string>();
    if (auto e = j.find("etag"); e != j.end() && e->is_string()) m.etag = e->get<std::string>();
    if (auto t = j.find("total"); t != j.end() && t->is_number_unsigned()) m.total = t->get<std::uint64_t>();
    return m;
}

void write_part_meta(const fs::path& path, const std::string& url, const std::optional<std::string>& etag,
                     std::optional<std::uint64_t> total) {
    nlohmann::ordered_json j;
    j["url"] = url;
    j["etag"] = etag ? nlohmann::ordered_json(*etag) : nlohmann::ordered_json(nullptr);
    j["total"] = total ? nlohmann::ordered_json(*total) : nlohmann::ordered_json(nullptr);
    support::process::OutFile out(path);
    out << j.dump();
}

std::optional<std::uint64_t> parse_content_range_start(std::string_view value) {
    if (value.size() <= 6 || !value.starts_with("bytes ")) return std::nullopt;
    auto rest = value.substr(6);
    return decimal_u64(rest.substr(0, rest.find('-')));
}

std::optional<std::uint64_t> parse_content_range_total(std::string_view value) {
    auto slash = value.rfind('/');
    return decimal_u64(slash == std::string_view::npos ? value : value.substr(slash + 1));
}

std::uint64_t update_retry_delay(std::uint32_t failures) {
    static constexpr std::uint64_t table[] = {1, 2, 4, 8, 15, 30, 30};
    std::uint32_t index = failures == 0 ? 0 : failures - 1;
    if (index > 6) index = 6;
    std::uint64_t r = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1) r = 0;
    return table[index] * 1000 + r % 500;
}

std::expected<std::string, std::string> read_whole_file(const fs::path& path) {
    support::process::InFile in(path);
    if (!in) return std::unexpected(std::string(std::strerror(errno)));
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::unexpected(std::string(std::strerror(errno)));
    return ss.str();
}

void remove_other_versions(const fs::path& updates, const std::string& keep) {
    std::error_code ec;
    fs::directory_iterator it(updates, ec), end;
    if (ec) return;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code e2;
        if (!it->is_directory(e2)) continue;
        if (support::text::utf8_lossy(it->path().filename().string()) == keep) continue;
        fs::remove_all(it->path(), e2);
    }
}

std::expected<void, std::string> download_package(const UpdateRecord& record, const fs::path& folder,
                                                  const DownloadHooks& hooks) {
    const std::string name = update_file_name(record.download_url);
    const fs::path package = folder / name;
    std::error_code ec;
    if (fs::exists(package, ec)) return {};
    Attempt proto;
    proto.record = &record;
    proto.hooks = &hooks;
    proto.part = folder / (name + ".part");
    proto.meta = folder / (name + ".part.json");
    proto.url = record.download_url;

    std::uint32_t failures = 0, start_overs = 0;
    for (;;) {
        Attempt a = proto;
        auto [outcome, text] = run_attempt(a);
        if (outcome == Outcome::done) break;
        if (outcome == Outcome::fail) return std::unexpected(text);
        if (outcome == Outcome::start_over) {
            if (++start_overs > kMaxStartOvers)
                return std::unexpected("update download failed: the server refused the requested range " +
                                       std::to_string(start_overs) + " times");
            continue;
        }
        ++failures;
        if (failures > kMaxFailedAttempts)
            return std::unexpected("update download failed after " + std::to_string(failures) + " attempts: " + text);
        std::uint64_t wait = hooks.delay(failures);
        auto meta = read_part_meta(proto.meta);
        notify(a, size_of(proto.part).value_or(0), meta ? meta->total : std::nullopt, failures, wait);
        if (hooks.sleep)
            hooks.sleep(wait);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }
    fs::rename(proto.part, package, ec);
    if (ec) return std::unexpected(ec.message());
    remove_quietly(proto.meta);
    auto bytes = read_whole_file(package);
    if (!bytes) return std::unexpected(bytes.error());
    if (hooks.verify) {
        if (auto v = hooks.verify(*bytes); !v) {
            remove_quietly(package);
            return std::unexpected(v.error());
        }
    }
    return {};
}

}  // namespace brevane_lib::infrastructure::updates
