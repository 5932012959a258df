#include <algorithm>
#include <cstdio>
#include <vector>

#include "term/text.hpp"
#include "tui/live_view.hpp"
#include "tui/summary.hpp"

namespace brevane_meter::tui {

namespace {

std::string fmt0(const char* f, double v) {
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

// Blocks side by side, aligned at their tops; a shorter block is filled with
// blanks to its own width so the blocks after it stay in their columns.
std::string join_horizontal(const std::vector<std::string>& blocks) {
    std::vector<std::vector<std::string>> cols;
    std::vector<int> widths;
    size_t rows = 0;
    for (auto& b : blocks) {
        cols.push_back(term::split_lines(b));
        int w = 0;
        for (auto& l : cols.back()) w = std::max(w, term::display_width(l));
        widths.push_back(w);
        rows = std::max(rows, cols.back().size());
    }
    std::string out;
    for (size_t r = 0; r < rows; ++r) {
        if (r) out += "\n";
        for (size_t c = 0; c < cols.size(); ++c) {
            const std::string l = r < cols[c].size() ? cols[c][r] : "";
            out += l + std::string(size_t(widths[c] - term::display_width(l)), ' ');
        }
    }
    return out;
}

}  // namespace

Cmd Model::update(const Msg& msg) {
    if (std::holds_alternative<TickMsg>(msg)) {
        snap_ = cfg_.snap();
        return finished_ ? Cmd::None : Cmd::TickLater;
    }
    if (std::holds_alternative<FinishedMsg>(msg)) {
        finished_ = true;
        stopping_ = false;
        snap_ = cfg_.snap();
        return Cmd::None;
    }
    if (auto* k = std::get_if<KeyMsg>(&msg)) {
        if (k->key != "q" && k->key != "ctrl+c") return Cmd::None;
        if (finished_) return Cmd::Quit;
        stopping_ = true;
        if (cfg_.stop_load) cfg_.stop_load();
        return Cmd::None;
    }
    if (auto* l = std::get_if<ScenarioLineMsg>(&msg)) {
        log_.push_back(l->line);
        while (log_.size() > kMaxLogLines) log_.pop_front();
        return Cmd::None;
    }
    if (auto* s = std::get_if<WindowSizeMsg>(&msg)) {
        width_ = s->width;
        height_ = s->height;
    }
    return Cmd::None;
}

std::string Model::view() const {
    const auto& th = cfg_.theme;
    const int W = width_ < 1 ? 80 : width_;
    // outside text (the target, the log) must not move the cursor or change colours
    const auto clean = term::printable;

    std::string out = th.title("Brevane Meter") + "  " + th.accent(clean(cfg_.target)) +
                      th.subtle("  ·  " + clean(cfg_.scenario)) + "\n";

    const std::string badge = finished_   ? th.success("● finished")
                              : stopping_ ? th.warn("◌ stopping…")
                                          : th.accent("● running");
    out += badge + "  " + th.subtle(fmt0("elapsed %.0fs", snap_.elapsed_seconds));
    if (!snap_.stage.empty()) out += th.subtle("  ·  " + clean(snap_.stage));
    out += "\n\n";

    const std::pair<const char*, std::string> cards[] = {
        {"Requests", term::fmt_count(snap_.total)},     {"RPS", fmt_rate(snap_.rps)},
        {"Success", fmt_pct(snap_.success_rate)},       {"Failed", term::fmt_count(snap_.failed)},
        {"Timeouts", term::fmt_count(snap_.timeouts)},  {"In-flight", term::fmt_count(snap_.in_flight)},
        {"Users", term::fmt_count(snap_.active_users)}, {"p95", fmt_ms(snap_.latency.p95)},
        {"Data", term::fmt_bytes(snap_.bytes)},         {"Elapsed", fmt0("%.0fs", snap_.elapsed_seconds)}};
    const size_t per_row = size_t(std::max(1, W / 16));
    std::vector<std::string> row;
    bool first_row = true;
    auto flush_row = [&] {
        out += (first_row ? "" : "\n") + join_horizontal(row);
        first_row = false;
        row.clear();
    };
    for (auto& [label, value] : cards) {
        row.push_back(term::panel(th, th.subtle(label) + "\n" + th.val(value), 15));
        if (row.size() == per_row) flush_row();
    }
    if (!row.empty()) flush_row();
    out += "\n\n";

    const int S = std::clamp(W - 12, 8, 60);
    std::vector<double> rps, p95, err;
    for (auto& p : snap_.series) {
        rps.push_back(p.rps);
        p95.push_back(p.p95);
        err.push_back(p.err_rps);
    }
    auto spark = [&](const char* label, const std::vector<double>& v, const term::Style& st) {
        char padded[8];
        std::snprintf(padded, sizeof padded, "%-4s", label);
        return th.key(padded) + " " + st(term::sparkline(v, S));
    };
    out += spark("rps", rps, th.accent) + "\n" + spark("p95", p95, th.warn) + "\n" + spark("err", err, th.error) + "\n";

    int64_t classes[5] = {0, 0, 0, 0, 0};
    for (auto& [code, n] : snap_.status) {
        const char c = code.empty() ? ' ' : code[0];
        classes[c == '2' ? 0 : c == '3' ? 1 : c == '4' ? 2 : c == '5' ? 3 : 4] += n;
    }
    static const char* names[] = {"2xx", "3xx", "4xx", "5xx", "other"};
    const term::Style* styles[] = {&th.success, &th.accent, &th.warn, &th.error, &th.subtle};
    std::string bar;
    for (int i = 0; i < 5; ++i)
        if (classes[i] != 0) bar += (*styles[i])(std::string(names[i]) + " " + term::fmt_count(classes[i])) + "  ";
    if (bar.empty())
        bar = th.subtle("no responses yet");
    else
        bar.erase(bar.find_last_not_of(' ') + 1);
    out += bar + "\n\n";

    // The log panel gets the rows left once the lines above it are counted
    // (narrow screens stack the cards higher); blank lines give way first, so
    // only lines with text count. The panel's borders always stay in sight.
    int taken = 0;
    for (const auto& l : term::split_lines(out))
        if (l.find_first_not_of(' ') != std::string::npos) ++taken;
    const int fit = height_ - taken - 3;  // the two borders and the keys line
    const int usual = std::clamp(height_ - 18, 3, 12);
    const size_t N = size_t(height_ > 0 ? std::clamp(std::min(usual, fit), 1, 12) : usual);
    const int panel_width = std::max(10, W - 4);
    const int text_width = std::max(1, panel_width - 4);
    std::string log;
    const size_t from = log_.size() > N ? log_.size() - N : 0;
    for (size_t i = from; i < log_.size(); ++i)
        // a long line is cut rather than wrapped so the panel keeps its height
        log += (i > from ? "\n" : "") + term::truncate(clean(log_[i]), text_width, "…");
    if (log_.empty()) log = th.subtle("(scenario log)");
    out += term::panel(th, log, panel_width) + "\n";

    out += finished_ ? th.subtle("q / ctrl+c: quit") : th.subtle("q: stop load") + th.subtle("   ctrl+c: quit");
    if (!cfg_.dash_url.empty()) out += th.subtle("   web: " + clean(cfg_.dash_url));
    return out;
}

}  // namespace brevane_meter::tui
