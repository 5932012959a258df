#pragma once
// Text styles rendered for one terminal's colour depth and background.
#include <cstdint>
#include <string>

namespace brevane_meter::term {

// How many colours the output shows. None renders no escape sequence at all
// (no colour, no bold); layout such as padding and borders stays.
enum class Profile { None, Ansi16, Ansi256, TrueColor };

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};
constexpr Rgb hex(uint32_t v) { return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// A colour that may differ between light and dark terminal backgrounds.
struct Color {
    bool set = false;
    Rgb light, dark;
    static constexpr Color of(Rgb c) { return {true, c, c}; }
    static constexpr Color adaptive(Rgb on_light, Rgb on_dark) { return {true, on_light, on_dark}; }
};

struct Renderer {
    Profile profile = Profile::None;
    bool dark_background = true;
};

// Nearest entries of the 256-colour and 16-colour palettes.
int ansi256(Rgb c);
int ansi16(Rgb c);

struct Style {
    Renderer renderer;
    bool bold = false;
    Color fg, bg;
    int pad_left = 0, pad_right = 0;
    bool border = false;  // rounded, on all four sides
    Color border_fg;

    // Each line of the text padded and coloured; a bordered style draws its box.
    std::string operator()(const std::string& text) const;
    // The text as a block exactly width columns wide, border and padding
    // included; longer lines wrap.
    std::string block(const std::string& text, int width) const;
    // The escape sequence that starts this style's colours and attributes, empty when none.
    std::string open() const;
};

// The escape sequence for one colour on the renderer, empty when it shows none.
std::string color_sgr(const Renderer& r, const Color& c, bool background);

}  // namespace brevane_meter::term
