#pragma once
// The secrets of a plan kept out of its file: the values of the plan
// variables named in `secrets`, and the tokens and passwords of step auth.
// The file then holds an empty value (a variable) or a reference to a
// variable of our own (step auth), and the meter gets the values from its
// environment (BREVANE_PLAN_SECRETS, a JSON object of texts).

#include <map>
#include <string>

namespace brevane_lib::infrastructure::meter_runtime {

struct SplitPlan {
    std::string file_text;                       // what goes into plan.meter.json
    std::map<std::string, std::string> secrets;  // variable name to value; empty when none
};

// A text that is not a plan object goes to the file as it is (the meter
// reports what is wrong with it).
SplitPlan split_plan_secrets(const std::string& plan_json);

}  // namespace brevane_lib::infrastructure::meter_runtime
