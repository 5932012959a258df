#pragma once
// The program's version. It lives in one generated source file (from the
// project version in CMake), so a version bump recompiles that file alone.

namespace brevane_lib::support {

extern const char kVersion[];

}  // namespace brevane_lib::support

#define BREVANE_VERSION (::brevane_lib::support::kVersion)
