#include "report.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <kainjow/mustache.hpp>

namespace brevane_meter::report {

namespace {
const char* kTemplate = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>Brevane Meter — report</title><style>{{{style}}}</style></head>
<body>
<header><div class="brand">Brevane <span>Meter</span> report</div><div class="stage">{{target}}</div><div class="pill finished">finished</div></header>
{{#has_verdict}}<div class="verdict"><b>{{scenario}} verdict:</b> {{verdict_summary}}</div>{{/has_verdict}}
<div id="cards"></div>
<div class="grid">
<div class="panel"><h3>Requests / s</h3><canvas id="chart-rps" height="200"></canvas></div>
<div class="panel"><h3>Latency p95 (ms)</h3><canvas id="chart-lat" height="200"></canvas></div>
<div class="panel"><h3>Errors / s</h3><canvas id="chart-err" height="200"></canvas></div>
<div class="panel" id="capacity-panel" style="display:none"><h3>Capacity: load &rarr; response (p99 ms)</h3><canvas id="chart-cap" height="200"></canvas></div>
</div>
<div class="panel"><h3>Status codes</h3><div id="status-dist" class="dist"></div></div>
<div class="panel"><h3>Unique responses <span class="muted">(grouped by status + first 4 KB of body)</span></h3><div id="responses"></div></div>
<div class="grid">
<div class="panel"><h3>Run parameters</h3><table class="summary">
<tr><td>Target</td><td>{{target}}</td></tr><tr><td>Scenario</td><td>{{scenario}}</td></tr>
{{#params}}<tr><td>{{k}}</td><td>{{v}}</td></tr>{{/params}}
<tr><td>Generated</td><td>{{generated}}</td></tr></table></div>
{{#has_verdict}}<div class="panel"><h3>{{scenario}} verdict</h3><table class="summary">
{{#verdict_fields}}<tr><td>{{k}}</td><td>{{v}}</td></tr>{{/verdict_fields}}</table></div>{{/has_verdict}}
</div>
<footer>Brevane Meter CLI — self-contained report, generated {{generated}}.</footer>
<script>var BREVANE_STATIC = {{{snapshot}}};</script>
<script>{{{app}}}</script>
</body></html>
)HTML";

std::string generated_label(std::chrono::system_clock::time_point t) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %Z", &tm);
    return buf;
}
}  // namespace

std::string render_html(const Input& in) {
    using kainjow::mustache::data;
    data view;
    view.set("style", style_sheet());
    view.set("app", app_script());
    view.set("snapshot", metrics::dump_safe(metrics::to_json(in.snapshot)));
    view.set("target", in.target);
    view.set("scenario", in.scenario);
    view.set("verdict_summary", in.verdict_summary);
    view.set("generated", generated_label(in.generated_at));
    view.set("has_verdict", in.verdict_summary.empty() ? data::type::bool_false : data::type::bool_true);
    data params{data::type::list};
    for (auto& kv : in.params) {
        data row;
        row.set("k", kv.k);
        row.set("v", kv.v);
        params.push_back(row);
    }
    view.set("params", params);
    data fields{data::type::list};
    for (auto& kv : in.verdict_fields) {
        data row;
        row.set("k", kv.k);
        row.set("v", kv.v);
        fields.push_back(row);
    }
    view.set("verdict_fields", fields);
    kainjow::mustache::mustache tmpl{std::string(kTemplate)};
    return tmpl.render(view);
}

std::expected<void, std::string> write_html(const std::string& path, const Input& in) {
    const std::string html = render_html(in);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected("open " + path + ": " + std::strerror(errno));
    out << html;
    if (!out) return std::unexpected("write " + path + ": " + std::strerror(errno));
    return {};
}

std::expected<void, std::string> write_json(const std::string& path, const metrics::Snapshot& s) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected("open " + path + ": " + std::strerror(errno));
    out << metrics::dump_safe(metrics::to_json(s), 2);
    if (!out) return std::unexpected("write " + path + ": " + std::strerror(errno));
    return {};
}

}  // namespace brevane_meter::report
