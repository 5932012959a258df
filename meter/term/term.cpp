#include "term.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace brevane_meter::term {

bool is_tty(FILE* out) { return out && ::isatty(::fileno(out)); }

Mode detect(FILE* out, bool force_plain) {
    if (force_plain) return Mode::Plain;
    if (const char* p = std::getenv("BREVANE_PLAIN"); p && std::strcmp(p, "1") == 0) return Mode::Plain;
    if (const char* p = std::getenv("NO_COLOR"); p && *p) return Mode::Plain;
    if (const char* p = std::getenv("TERM"); p && std::strcmp(p, "dumb") == 0) return Mode::Plain;
    if (!is_tty(out)) return Mode::Plain;
    return Mode::Live;
}

Profile profile_from_env(const Getenv& env) {
    auto get = [&](const char* k) {
        const char* v = env(k);
        return std::string(v ? v : "");
    };
    std::string term = get("TERM"), colorterm = get("COLORTERM");
    for (auto& c : colorterm) c = char(std::tolower(static_cast<unsigned char>(c)));
    auto has = [&](const char* part) { return term.find(part) != std::string::npos; };
    if (colorterm == "truecolor" || colorterm == "24bit") {
        // screen itself shows 256 colours; tmux announces itself and passes true colour on
        if (term.rfind("screen", 0) == 0 && get("TERM_PROGRAM") != "tmux") return Profile::Ansi256;
        return Profile::TrueColor;
    }
    if (has("direct") || has("truecolor") || has("24bit") || has("kitty") || has("wezterm") || has("ghostty") ||
        has("alacritty") || has("foot") || has("contour"))
        return Profile::TrueColor;
    if (has("256color") || colorterm == "yes" || colorterm == "true") return Profile::Ansi256;
    if (has("color") || has("ansi") || term == "linux" || term.rfind("xterm", 0) == 0 || term.rfind("screen", 0) == 0 ||
        term.rfind("tmux", 0) == 0 || term.rfind("rxvt", 0) == 0 || term.rfind("cygwin", 0) == 0 ||
        term.rfind("putty", 0) == 0 || term.rfind("konsole", 0) == 0 || term.rfind("vte", 0) == 0)
        return Profile::Ansi16;
    return Profile::None;
}

std::optional<bool> dark_from_colorfgbg(const char* value) {
    if (!value || !*value) return std::nullopt;
    const char* last = std::strrchr(value, ';');
    const char* bg = last ? last + 1 : value;
    char* end = nullptr;
    const long n = std::strtol(bg, &end, 10);
    if (end == bg || *end) return std::nullopt;
    if (n < 0 || n > 15) return std::nullopt;
    return !(n == 7 || n >= 9);
}

std::optional<bool> dark_from_osc11(const std::string& reply) {
    const auto at = reply.find("]11;rgb");
    if (at == std::string::npos) return std::nullopt;
    auto p = reply.find(':', at);
    if (p == std::string::npos) return std::nullopt;
    double ch[3];
    for (double& v : ch) {
        size_t q = p + 1, digits = 0;
        unsigned long n = 0;
        while (q < reply.size() && std::isxdigit(static_cast<unsigned char>(reply[q])) && digits < 4) {
            n = n * 16 + std::stoul(std::string(1, reply[q]), nullptr, 16);
            ++q, ++digits;
        }
        if (digits == 0) return std::nullopt;
        v = double(n) / double((1ul << (4 * digits)) - 1);
        p = q;
        if (&v != &ch[2] && (p >= reply.size() || reply[p] != '/')) return std::nullopt;
    }
    return 0.2126 * ch[0] + 0.7152 * ch[1] + 0.0722 * ch[2] < 0.5;
}

std::optional<bool> query_background(int fd, std::chrono::milliseconds wait) {
    // a job in the background would be stopped by changing its terminal
    if (const pid_t pg = ::tcgetpgrp(fd); pg >= 0 && pg != ::getpgrp()) return std::nullopt;
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) return std::nullopt;
    termios raw = saved;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &raw);
    std::optional<bool> dark;
    static const char q[] = "\x1b]11;?\x1b\\\x1b[c";
    if (::write(fd, q, sizeof q - 1) == ssize_t(sizeof q - 1)) {
        std::string got;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto da = got.find("\x1b[?");
            if (da != std::string::npos && got.find('c', da) != std::string::npos) break;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, int(left.count())) <= 0) break;
            char buf[256];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, size_t(n));
        }
        dark = dark_from_osc11(got);
    }
    ::tcsetattr(fd, TCSANOW, &saved);
    return dark;
}

namespace {

std::optional<bool> ask_background() {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const auto dark = query_background(fd, std::chrono::seconds(1));
    ::close(fd);
    return dark;
}

}  // namespace

Renderer make_renderer(FILE* out, Mode mode) {
    Renderer r;
    if (mode == Mode::Plain) return r;
    r.profile = profile_from_env([](const char* k) { return std::getenv(k); });
    if (r.profile == Profile::None) return r;
    std::optional<bool> dark;
    if (is_tty(out)) dark = ask_background();
    if (!dark) dark = dark_from_colorfgbg(std::getenv("COLORFGBG"));
    r.dark_background = dark.value_or(true);
    return r;
}

Theme new_theme(const Renderer& r) {
    const Color grey = Color::adaptive(hex(0x6e7781), hex(0x8b949e));
    auto fg = [&](Color c) {
        Style s;
        s.renderer = r;
        s.fg = c;
        return s;
    };
    auto badge = [&](uint32_t bg) {
        Style s = fg(Color::of(hex(0x0d1117)));
        s.bold = true;
        s.pad_left = s.pad_right = 1;
        s.bg = Color::of(hex(bg));
        return s;
    };
    Theme t;
    t.renderer = r;
    t.title = fg({});
    t.title.bold = true;
    t.subtle = fg(grey);
    t.accent = fg(Color::of(hex(0x58a6ff)));
    t.success = fg(Color::of(hex(0x3fb950)));
    t.warn = fg(Color::of(hex(0xd29922)));
    t.error = fg(Color::of(hex(0xf85149)));
    t.badge_ok = badge(0x3fb950);
    t.badge_warn = badge(0xd29922);
    t.badge_err = badge(0xf85149);
    t.badge_info = badge(0x58a6ff);
    t.panel = fg({});
    t.panel.border = true;
    t.panel.border_fg = grey;
    t.panel.pad_left = t.panel.pad_right = 1;
    t.key = fg(grey);
    t.val = t.title;
    return t;
}

Theme new_theme(Mode mode) { return new_theme(make_renderer(stdout, mode)); }

std::string panel(const Theme& th, const std::string& text, int width) { return th.panel.block(text, width); }

}  // namespace brevane_meter::term
