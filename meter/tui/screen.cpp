#include "screen.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "term/text.hpp"

namespace brevane_meter::tui {

std::vector<std::string> parse_keys(const std::string& b) {
    std::vector<std::string> keys;
    for (size_t i = 0; i < b.size(); ++i) {
        const auto c = static_cast<unsigned char>(b[i]);
        if (c == 0x1b) {
            if (i + 1 >= b.size()) {
                keys.push_back("esc");
                continue;
            }
            const char kind = b[i + 1];
            size_t j = i + 2;
            if (kind == '[') {
                while (j < b.size() && !(b[j] >= 0x40 && b[j] <= 0x7e)) ++j;
            } else if (kind == ']' || kind == 'P' || kind == '_') {
                while (j < b.size() && b[j] != '\a' && !(b[j] == 0x1b && j + 1 < b.size() && b[j + 1] == '\\')) ++j;
                if (j < b.size() && b[j] == 0x1b) ++j;
            } else if (kind == 'O') {
                // j already points at the key after "ESC O"
            } else {
                j = i + 1;  // alt+key: ESC before a plain key
            }
            i = j;
            continue;
        }
        if (c >= 1 && c <= 26)
            keys.push_back(std::string("ctrl+") + char('a' + c - 1));
        else if (c >= 0x20 && c < 0x7f)
            keys.push_back(std::string(1, char(c)));
    }
    return keys;
}

std::string paint_bytes(const std::string& frame, int width, int height) {
    auto lines = term::split_lines(frame);
    auto blank = [](const std::string& l) {
        return term::display_width(l) == 0 || l.find_first_not_of(' ') == std::string::npos;
    };
    for (size_t i = 0; int(lines.size()) > height && i < lines.size();) {
        if (blank(lines[i]))
            lines.erase(lines.begin() + long(i));
        else
            ++i;
    }
    if (height > 0 && int(lines.size()) > height) {
        // the last line holds the keys: it stays in sight on the smallest screen
        const std::string last = lines.back();
        lines.resize(size_t(height));
        if (height > 1) lines.back() = last;
    }
    std::string out = "\x1b[H";
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i) out += "\r\n";
        const std::string l = term::truncate(lines[i], width);
        out += l;
        // erasing after a full line would take its last column with it
        if (term::display_width(l) < width) out += "\x1b[K";
    }
    return out + "\x1b[J";
}

Screen::Screen(int in_fd, int out_fd) : out_fd_(out_fd) {
    if (::isatty(in_fd))
        key_fd_ = in_fd;
    else if ((key_fd_ = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC)) >= 0)
        own_key_fd_ = true;
    if (key_fd_ >= 0 && ::tcgetattr(key_fd_, &saved_) == 0) {
        termios raw = saved_;
        // ctrl+c arrives as a key: while the load runs it stops the load rather than the program
        raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
        raw.c_iflag &= ~tcflag_t(IXON | ICRNL);
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        raw_ = ::tcsetattr(key_fd_, TCSANOW, &raw) == 0;
    }
    std::fflush(stdout);  // text printed before the view must not land on its screen
    write_all("\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J");
}

Screen::~Screen() {
    write_all("\x1b[0m\x1b[?25h\x1b[?1049l");
    if (raw_) ::tcsetattr(key_fd_, TCSANOW, &saved_);
    if (own_key_fd_) ::close(key_fd_);
}

std::optional<std::pair<int, int>> Screen::size() const {
    winsize ws{};
    if (::ioctl(out_fd_, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return std::nullopt;
    return std::pair<int, int>{ws.ws_col, ws.ws_row};
}

void Screen::paint(const std::string& frame, int width, int height) {
    std::string bytes = paint_bytes(frame, width, height);
    if (bytes == last_) return;
    write_all(bytes);
    last_ = std::move(bytes);
}

std::vector<std::string> Screen::read_keys() {
    if (key_fd_ < 0) return {};
    char buf[256];
    const ssize_t n = ::read(key_fd_, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        // a terminal that hung up stays readable for ever; stop asking it
        keys_closed_ = true;
        return {};
    }
    if (n < 0) return {};
    return parse_keys(std::string(buf, size_t(n)));
}

void Screen::write_all(const std::string& s) const {
    for (size_t off = 0; off < s.size();) {
        const ssize_t n = ::write(out_fd_, s.data() + off, s.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        off += size_t(n);
    }
}

}  // namespace brevane_meter::tui
