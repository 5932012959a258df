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

// Starts argv (as spawn_program does) and leaves it to the system, for
// programs that may run as long as they like (the file opener, the browser
// it starts): a short-lived shell starts it in the background and ends at
// once, and only that shell is waited for, here. The program is then no child
// of ours, so no thread of ours waits for it and it never stays a zombie.
std::expected<void, std::string> start_detached(const std::vector<std::string>& argv);

}  // namespace brevane_lib::support::process
