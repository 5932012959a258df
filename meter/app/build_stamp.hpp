#pragma once
// The commit and time of the build, for the version command. CMake writes
// them into a generated source file of their own, so a new stamp recompiles
// that one small file and nothing else.

namespace brevane_meter::cmd {

extern const char kMeterCommit[];
extern const char kMeterBuilt[];

}  // namespace brevane_meter::cmd
