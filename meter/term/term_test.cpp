#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include "term/term.hpp"

using namespace brevane_meter::term;

namespace {
Theme theme(Profile p, bool dark = true) { return new_theme(Renderer{p, dark}); }

// Sets variables for one scope and puts the old values back.
class Env {
  public:
    void set(const char* k, const char* v) {
        if (!saved_.count(k)) {
            const char* old = std::getenv(k);
            saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (v)
            ::setenv(k, v, 1);
        else
            ::unsetenv(k);
    }
    ~Env() {
        for (auto& [k, v] : saved_) {
            if (v)
                ::setenv(k.c_str(), v->c_str(), 1);
            else
                ::unsetenv(k.c_str());
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};
}  // namespace

TEST(Format, CountsBytesAndSparklines) {
    struct {
        int64_t n;
        const char* want;
    } counts[] = {{0, "0"},
                  {999, "999"},
                  {1000, "1,000"},
                  {-1234, "-1,234"},
                  {1234567, "1,234,567"},
                  {123456, "123,456"},
                  {INT64_MIN, "-9,223,372,036,854,775,808"}};
    for (auto& c : counts) EXPECT_EQ(fmt_count(c.n), c.want);
    struct {
        int64_t n;
        const char* want;
    } bytes[] = {{1023, "1023 B"},
                 {1024, "1.0 KB"},
                 {1536, "1.5 KB"},
                 {1280, "1.2 KB"},
                 {1048575, "1,024.0 KB"},
                 {1073741824, "1.0 GB"},
                 {1024LL * 1024 * 1024 * 1024 * 1024, "1,024.0 TB"},
                 {-5, "-5 B"}};
    for (auto& c : bytes) EXPECT_EQ(fmt_bytes(c.n), c.want) << c.n;
    EXPECT_EQ(sparkline({0, 0, 0}, 10), "▁▁▁");
    EXPECT_EQ(sparkline({1, 2, 3, 4, 5, 6, 7, 8}, 4), "▅▆▇█");
    EXPECT_EQ(sparkline({-1, 2}, 4), "▁█");
    EXPECT_EQ(sparkline({}, 4), "");
    EXPECT_EQ(sparkline({1, 2}, 0), "");
}

TEST(Detect, PlainForPipesAndTheVariables) {
    FILE* f = std::tmpfile();
    EXPECT_EQ(detect(f, false), Mode::Plain);  // not a terminal, whatever the variables say
    std::fclose(f);

    // a real pseudo-terminal stands in for the user's terminal
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    FILE* tty = std::fopen(::ptsname(master), "w");
    ASSERT_NE(tty, nullptr);
    struct Case {
        const char *plain, *no_color, *term;
        bool force;
        Mode want;
    } cases[] = {
        {nullptr, nullptr, "xterm-256color", false, Mode::Live},
        {nullptr, nullptr, "xterm-256color", true, Mode::Plain},
        {"1", nullptr, "xterm", false, Mode::Plain},
        {"true", nullptr, "xterm", false, Mode::Live},
        {"0", nullptr, "xterm", false, Mode::Live},
        {nullptr, "1", "xterm", false, Mode::Plain},
        {nullptr, "", "xterm", false, Mode::Live},
        {nullptr, nullptr, "dumb", false, Mode::Plain},
    };
    for (auto& c : cases) {
        Env env;
        env.set("BREVANE_PLAIN", c.plain);
        env.set("NO_COLOR", c.no_color);
        env.set("TERM", c.term);
        EXPECT_EQ(detect(tty, c.force), c.want)
            << (c.plain ? c.plain : "-") << " " << (c.no_color ? c.no_color : "-") << " " << c.term;
    }
    std::fclose(tty);
    ::close(master);
}

TEST(Detect, ColourDepthAndBackground) {
    struct Case {
        std::map<std::string, std::string> env;
        Profile want;
    } cases[] = {
        {{{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}}, Profile::TrueColor},
        {{{"TERM", "xterm"}, {"COLORTERM", "24BIT"}}, Profile::TrueColor},
        {{{"TERM", "screen-256color"}, {"COLORTERM", "truecolor"}}, Profile::Ansi256},
        {{{"TERM", "screen-256color"}, {"COLORTERM", "truecolor"}, {"TERM_PROGRAM", "tmux"}}, Profile::TrueColor},
        {{{"TERM", "xterm-kitty"}}, Profile::TrueColor},
        {{{"TERM", "tmux-256color"}}, Profile::Ansi256},
        {{{"TERM", "xterm"}}, Profile::Ansi16},
        {{{"TERM", "linux"}}, Profile::Ansi16},
        {{{"TERM", "vt100"}}, Profile::None},
        {{}, Profile::None},
    };
    for (auto& c : cases) {
        auto env = [&](const char* k) -> const char* {
            auto it = c.env.find(k);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        EXPECT_EQ(profile_from_env(env), c.want) << (c.env.count("TERM") ? c.env.at("TERM") : "");
    }

    struct Bg {
        const char* value;
        std::optional<bool> dark;
    } fgbg[] = {{"15;0", true},         {"0;15", false},    {"0;default;7", false},
                {"7;8", true},          {"", std::nullopt}, {"15;default", std::nullopt},
                {nullptr, std::nullopt}};
    for (auto& c : fgbg) EXPECT_EQ(dark_from_colorfgbg(c.value), c.dark) << (c.value ? c.value : "null");

    struct Reply {
        std::string text;
        std::optional<bool> dark;
    } replies[] = {
        {"\x1b]11;rgb:0d0d/1111/1717\x1b\\\x1b[?62;22c", true},
        {"\x1b]11;rgb:ffff/ffff/ffff\x07", false},
        {"\x1b]11;rgb:f/f/e\x07", false},
        {"\x1b[?1;2c", std::nullopt},
        {"\x1b]11;rgb:zz/00/00\x07", std::nullopt},
    };
    for (auto& r : replies) EXPECT_EQ(dark_from_osc11(r.text), r.dark);
}

TEST(Theme, EachColourDepthRendersTheSameStyles) {
    struct Case {
        Profile p;
        bool dark;
        const Style Theme::*style;
        std::string text, want;
    } cases[] = {
        {Profile::TrueColor, true, &Theme::accent, "x", "\x1b[38;2;88;166;255mx\x1b[0m"},
        {Profile::TrueColor, true, &Theme::subtle, "x", "\x1b[38;2;139;148;158mx\x1b[0m"},
        {Profile::TrueColor, false, &Theme::subtle, "x", "\x1b[38;2;110;119;129mx\x1b[0m"},
        {Profile::TrueColor, true, &Theme::title, "x", "\x1b[1mx\x1b[0m"},
        {Profile::TrueColor, true, &Theme::badge_ok, "ok", "\x1b[1;38;2;13;17;23;48;2;63;185;80m ok \x1b[0m"},
        {Profile::TrueColor, true, &Theme::badge_err, "no", "\x1b[1;38;2;13;17;23;48;2;248;81;73m no \x1b[0m"},
        {Profile::Ansi256, true, &Theme::accent, "x", "\x1b[38;5;75mx\x1b[0m"},
        {Profile::Ansi256, true, &Theme::success, "x", "\x1b[38;5;71mx\x1b[0m"},
        {Profile::Ansi256, true, &Theme::badge_warn, "w", "\x1b[1;38;5;233;48;5;172m w \x1b[0m"},
        {Profile::Ansi16, true, &Theme::accent, "x", "\x1b[94mx\x1b[0m"},
        {Profile::Ansi16, true, &Theme::success, "x", "\x1b[32mx\x1b[0m"},
        {Profile::Ansi16, true, &Theme::warn, "x", "\x1b[93mx\x1b[0m"},
        {Profile::Ansi16, true, &Theme::error, "x", "\x1b[91mx\x1b[0m"},
        {Profile::Ansi16, true, &Theme::subtle, "x", "\x1b[90mx\x1b[0m"},
        {Profile::Ansi16, true, &Theme::badge_info, "i", "\x1b[1;30;104m i \x1b[0m"},
        {Profile::None, true, &Theme::error, "x", "x"},
        {Profile::None, true, &Theme::val, "x", "x"},
        {Profile::None, true, &Theme::badge_ok, "ok", " ok "},
        {Profile::TrueColor, true, &Theme::accent, "", ""},
        {Profile::TrueColor, true, &Theme::warn, "a\nb",
         "\x1b[38;2;210;153;34ma\x1b[0m\n\x1b[38;2;210;153;34mb\x1b[0m"},
    };
    for (auto& c : cases) {
        const Theme th = theme(c.p, c.dark);
        EXPECT_EQ((th.*c.style)(c.text), c.want) << int(c.p) << " " << c.text;
    }
}

TEST(Theme, PanelsInEveryMode) {
    const std::string plain = panel(theme(Profile::None), "hi\nlonger text", 10);
    EXPECT_EQ(plain,
              "╭────────╮\n"
              "│ hi     │\n"
              "│ longer │\n"
              "│  text  │\n"
              "╰────────╯");
    const std::string coloured = panel(theme(Profile::TrueColor), "\x1b[1m123456789\x1b[0m", 9);
    const std::string g = "\x1b[38;2;139;148;158m", r = "\x1b[0m";
    EXPECT_EQ(coloured, g + "╭───────╮" + r + "\n" +  //
                            g + "│" + r + " \x1b[1m12345\x1b[0m " + g + "│" + r +
                            "\n" +  // a wrapped value keeps its style
                            g + "│" + r + " \x1b[1m6789\x1b[0m  " + g + "│" + r + "\n" +  //
                            g + "╰───────╯" + r);
    EXPECT_EQ(theme(Profile::None).panel("ab"), "╭────╮\n│ ab │\n╰────╯");
}

TEST(Text, WidthCutAndClean) {
    struct Width {
        std::string s;
        int w;
    } widths[] = {{"abc", 3}, {"\x1b[38;2;1;2;3mab\x1b[0m", 2}, {"●◌…", 3}, {"日本", 4}, {"e\u0301", 1}, {"", 0}};
    for (auto& c : widths) EXPECT_EQ(display_width(c.s), c.w) << c.s;
    struct Cut {
        std::string s;
        int w;
        std::string tail, want;
    } cuts[] = {
        {"abcdef", 4, "", "abcd"}, {"abcdef", 4, "…", "abc…"},
        {"abcd", 4, "…", "abcd"},  {"\x1b[1mabcdef\x1b[0m", 2, "", "\x1b[1mab\x1b[0m"},
        {"日本語", 5, "", "日本"},
    };
    for (auto& c : cuts) EXPECT_EQ(truncate(c.s, c.w, c.tail), c.want) << c.s;
    EXPECT_EQ(printable("a\tb\r\x1b[2Jc\x7f\u009b"), "a b[2Jc");
    EXPECT_EQ(printable("ünï ●"), "ünï ●");
}

// A pseudo-terminal whose far side answers the queries the way a terminal does.
TEST(Detect, AsksTheTerminalForItsBackground) {
    struct Case {
        std::string answer;
        std::optional<bool> dark;
    } cases[] = {
        {"\x1b]11;rgb:ffff/ffff/ffff\x1b\\\x1b[?62;22c", false},
        {"\x1b]11;rgb:1e1e/1e1e/2e2e\x07\x1b[?1;2c", true},
        {"\x1b[?1;2c", std::nullopt},  // a terminal that does not tell its colours
    };
    for (auto& c : cases) {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        const int tty = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        ASSERT_GE(tty, 0);
        std::string asked;
        std::thread terminal([&] {
            char buf[64];
            while (asked.find("\x1b[c") == std::string::npos) {
                const ssize_t n = ::read(master, buf, sizeof buf);
                if (n <= 0) return;
                asked.append(buf, size_t(n));
            }
            [[maybe_unused]] auto w = ::write(master, c.answer.data(), c.answer.size());
        });
        EXPECT_EQ(query_background(tty, std::chrono::seconds(10)), c.dark) << c.answer.substr(1);
        terminal.join();
        EXPECT_EQ(asked, "\x1b]11;?\x1b\\\x1b[c");
        ::close(tty);
        ::close(master);
    }
}
