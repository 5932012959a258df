#pragma once
// Whether the output gets the live view with colours or plain lines, the
// renderer for it, and the program's named styles.
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "term/format.hpp"
#include "term/style.hpp"
#include "term/text.hpp"

namespace brevane_meter::term {

enum class Mode { Live, Plain };

// Plain when asked, when BREVANE_PLAIN=1, NO_COLOR is non-empty, TERM=dumb,
// or the output is not a terminal.
Mode detect(FILE* out, bool force_plain);
bool is_tty(FILE* out);

using Getenv = std::function<const char*(const char*)>;
// The colour depth the environment announces for a terminal.
Profile profile_from_env(const Getenv& env);
// The background a COLORFGBG value ("15;0") names; nothing when it names none.
std::optional<bool> dark_from_colorfgbg(const char* value);
// The background a terminal's answer to the background-colour query reports.
std::optional<bool> dark_from_osc11(const std::string& reply);

// Asks the terminal on fd for its background colour. The device-attributes
// query sent after it is answered by nearly every terminal, so its answer ends
// the wait at once on terminals that ignore the first question.
std::optional<bool> query_background(int fd, std::chrono::milliseconds wait);

// No colour in plain mode; in live mode the colour depth from the environment
// and the background from the terminal (asked once), else from COLORFGBG, else dark.
Renderer make_renderer(FILE* out, Mode mode);

struct Theme {
    Style title, subtle, accent, success, warn, error, badge_ok, badge_warn, badge_err, badge_info, panel, key, val;
    Renderer renderer;
};
Theme new_theme(const Renderer& r);
// The theme for standard output in that mode.
Theme new_theme(Mode mode);

// The text in the Panel style, width columns wide in all.
std::string panel(const Theme& th, const std::string& text, int width);

}  // namespace brevane_meter::term
