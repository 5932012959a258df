#pragma once
// Starting helper programs (the file opener, the desktop's "show in folder").
// A child gets only standard input, output and error: every other descriptor
// of ours stays behind, so a helper that outlives us cannot keep our listening
// socket, the database or a connection open.

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace brevane_lib::support::process {

// Starts argv[0] (looked up on PATH, no shell) with argv.
std::expected<pid_t, std::string> spawn_program(const std::vector<std::string>& argv);

// Waits for a started program and gives its exit status, or -1 when it was
// killed or could not be waited for.
int wait_program(pid_t pid);

}  // namespace brevane_lib::support::process
