#pragma once
namespace brevane_meter::cmd {
// The whole program; returns the exit code.
int meter_main(int argc, char** argv);
}  // namespace brevane_meter::cmd
