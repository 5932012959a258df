#include "infrastructure/meter_runtime/plan_secrets.hpp"

#include <nlohmann/json.hpp>

namespace brevane_lib::infrastructure::meter_runtime {

namespace {

using Ordered = nlohmann::ordered_json;

void take_auth(Ordered& steps, std::map<std::string, std::string>& out) {
    if (!steps.is_array()) return;
    for (auto& step : steps) {
        if (!step.is_object()) continue;
        if (auto http = step.find("http"); http != step.end() && http->is_object()) {
            if (auto auth = http->find("auth"); auth != http->end() && auth->is_object()) {
                for (const char* key : {"token", "password"}) {
                    auto v = auth->find(key);
                    // A value that names variables is left to them; it holds no secret of its own.
                    if (v == auth->end() || !v->is_string() || v->get<std::string>().empty() ||
                        v->get<std::string>().find("{{") != std::string::npos)
                        continue;
                    const std::string name = "brevane.secret." + std::to_string(out.size() + 1);
                    out[name] = v->get<std::string>();
                    *v = "{{" + name + "}}";
                }
            }
        }
        if (auto inner = step.find("steps"); inner != step.end()) take_auth(*inner, out);
        if (auto cond = step.find("if"); cond != step.end() && cond->is_object())
            if (auto other = cond->find("else"); other != cond->end()) take_auth(*other, out);
    }
}

}  // namespace

SplitPlan split_plan_secrets(const std::string& plan_json) {
    SplitPlan out{plan_json, {}};
    Ordered plan = Ordered::parse(plan_json, nullptr, false);
    if (plan.is_discarded() || !plan.is_object()) return out;
    auto vars = plan.find("variables");
    auto names = plan.find("secrets");
    if (vars != plan.end() && vars->is_object() && names != plan.end() && names->is_array())
        for (const auto& n : *names) {
            if (!n.is_string()) continue;
            auto v = vars->find(n.get<std::string>());
            if (v == vars->end() || !v->is_string()) continue;
            out.secrets[n.get<std::string>()] = v->get<std::string>();
            *v = "";
        }
    if (auto groups = plan.find("groups"); groups != plan.end() && groups->is_array())
        for (auto& g : *groups)
            if (g.is_object())
                if (auto steps = g.find("steps"); steps != g.end()) take_auth(*steps, out.secrets);
    if (!out.secrets.empty()) out.file_text = plan.dump();
    return out;
}

}  // namespace brevane_lib::infrastructure::meter_runtime
