#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::updates {

// The running program's file, from /proc/self/exe. Once the file has been replaced the kernel
// shows the link as "<path> (deleted)"; that mark is dropped, so the answer names the new file.
std::expected<std::filesystem::path, std::string> running_program_path();

// Runs the program file now at `running_program_path()` in place of this process, with the same
// arguments and environment, so the process (and its single-instance guard) is never doubled.
// Executing /proc/self/exe itself would start the old, replaced program again. Returns only when
// the program cannot be started, with the reason. The window shell calls this for a restart.
std::string restart_in_place();

// The program path a /proc/self/exe link text stands for (without the " (deleted)" mark).
std::filesystem::path program_path_from_link(std::string_view link_text);
// The NUL-separated arguments of /proc/self/cmdline.
std::vector<std::string> split_cmdline(std::string_view cmdline);

}  // namespace quorvane::updates
