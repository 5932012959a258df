#pragma once
// The terminal under the live view: raw keys, its size, and painting whole
// frames on the alternate screen.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <termios.h>

namespace brevane_meter::tui {

// The names of the keys in bytes read from the terminal ("q", "ctrl+c", ...).
// Escape sequences (arrows, answers to terminal queries) name no key the view
// uses and are skipped whole.
std::vector<std::string> parse_keys(const std::string& bytes);

// The bytes that paint the frame over a screen of that size: lines cut to the
// width; when the frame is taller than the screen its blank lines go first,
// then the lines above its last one.
std::string paint_bytes(const std::string& frame, int width, int height);

class Screen {
  public:
    // Keys come from in_fd when it is a terminal, else from the controlling
    // terminal; frames go to out_fd.
    Screen(int in_fd, int out_fd);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    int key_fd() const { return keys_closed_ ? -1 : key_fd_; }
    std::optional<std::pair<int, int>> size() const;
    // Paints only when the bytes differ from the last frame's.
    void paint(const std::string& frame, int width, int height);
    // The keys waiting on the terminal.
    std::vector<std::string> read_keys();

  private:
    void write_all(const std::string& s) const;
    int out_fd_;
    int key_fd_ = -1;
    bool own_key_fd_ = false, raw_ = false, keys_closed_ = false;
    termios saved_{};
    std::string last_;
};

}  // namespace brevane_meter::tui
