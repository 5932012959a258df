#include "style.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "text.hpp"

namespace brevane_meter::term {

namespace {
int dist2(Rgb a, Rgb b) {
    const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}
std::string repeat(const std::string& g, int n) {
    std::string o;
    for (int i = 0; i < n; ++i) o += g;
    return o;
}
const char* kReset = "\x1b[0m";
}  // namespace

int ansi256(Rgb c) {
    static const int levels[] = {0, 95, 135, 175, 215, 255};
    auto step = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
    const int r = step(c.r), g = step(c.g), b = step(c.b);
    const Rgb cube{uint8_t(levels[r]), uint8_t(levels[g]), uint8_t(levels[b])};
    const int avg = (c.r + c.g + c.b) / 3;
    const int gi = avg > 238 ? 23 : std::max(0, (avg - 3) / 10);
    const auto gv = uint8_t(8 + 10 * gi);
    const Rgb grey{gv, gv, gv};
    return dist2(c, grey) < dist2(c, cube) ? 232 + gi : 16 + 36 * r + 6 * g + b;
}

// By hue rather than by distance: the 16 colours are too far apart for the
// nearest one to keep a colour's character (a muted green is nearest to grey).
int ansi16(Rgb c) {
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const double sat = mx > 0 ? (mx - mn) / mx : 0;
    if (mx < 0.25) return 0;  // too dark for its hue to show
    if (sat < 0.25) return mx < 0.7 ? 8 : mx < 0.9 ? 7 : 15;
    double h;
    if (mx == r)
        h = 60 * std::fmod((g - b) / (mx - mn) + 6, 6);
    else if (mx == g)
        h = 60 * ((b - r) / (mx - mn) + 2);
    else
        h = 60 * ((r - g) / (mx - mn) + 4);
    // sectors: red, yellow, green, cyan, blue, magenta; palette order is 1 3 2 6 4 5
    static const int by_sector[] = {1, 3, 2, 6, 4, 5};
    const int sector = static_cast<int>(std::floor(h / 60 + 0.5)) % 6;
    return by_sector[sector] + (mx >= 0.8 ? 8 : 0);
}

std::string color_sgr(const Renderer& rd, const Color& c, bool background) {
    if (!c.set || rd.profile == Profile::None) return "";
    const Rgb v = rd.dark_background ? c.dark : c.light;
    std::string p;
    switch (rd.profile) {
        case Profile::TrueColor:
            p = std::string(background ? "48" : "38") + ";2;" + std::to_string(v.r) + ";" + std::to_string(v.g) + ";" +
                std::to_string(v.b);
            break;
        case Profile::Ansi256: p = std::string(background ? "48" : "38") + ";5;" + std::to_string(ansi256(v)); break;
        case Profile::Ansi16: {
            const int i = ansi16(v);
            p = std::to_string((i < 8 ? 30 + i : 90 + i - 8) + (background ? 10 : 0));
            break;
        }
        case Profile::None: break;
    }
    return p;
}

std::string Style::open() const {
    if (renderer.profile == Profile::None) return "";
    std::vector<std::string> ps;
    if (bold) ps.push_back("1");
    if (auto f = color_sgr(renderer, fg, false); !f.empty()) ps.push_back(f);
    if (auto b = color_sgr(renderer, bg, true); !b.empty()) ps.push_back(b);
    if (ps.empty()) return "";
    std::string out = "\x1b[";
    for (size_t i = 0; i < ps.size(); ++i) out += (i ? ";" : "") + ps[i];
    return out + "m";
}

std::string Style::operator()(const std::string& text) const {
    if (border) {
        int w = 0;
        for (auto& l : split_lines(text)) w = std::max(w, display_width(l));
        return block(text, w + pad_left + pad_right + 2);
    }
    const std::string on = open();
    std::string out;
    bool first = true;
    for (auto& l : split_lines(text)) {
        if (!first) out += "\n";
        first = false;
        const std::string content = std::string(pad_left, ' ') + l + std::string(pad_right, ' ');
        out += on.empty() || content.empty() ? content : on + content + kReset;
    }
    return out;
}

std::string Style::block(const std::string& text, int width) const {
    const int frame = border ? 2 : 0;
    const int inner = std::max(1, width - frame - pad_left - pad_right);
    const std::string on = open();
    std::string edge_on;
    if (border) {
        Style e;
        e.renderer = renderer;
        e.fg = border_fg;
        edge_on = e.open();
    }
    auto edge = [&](const std::string& g) { return edge_on.empty() ? g : edge_on + g + kReset; };
    std::string out;
    const int across = inner + pad_left + pad_right;
    if (border) out += edge("╭" + repeat("─", across) + "╮") + "\n";
    bool first = true;
    for (auto& line : split_lines(text)) {
        for (auto& chunk : hard_wrap(line, inner)) {
            if (!first) out += "\n";
            first = false;
            std::string body = std::string(pad_left, ' ') + chunk +
                               std::string(std::max(0, inner - display_width(chunk)) + pad_right, ' ');
            if (!on.empty()) body = on + body + kReset;
            out += border ? edge("│") + body + edge("│") : body;
        }
    }
    if (border) out += "\n" + edge("╰" + repeat("─", across) + "╯");
    return out;
}

}  // namespace brevane_meter::term
