#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvane::base {

// The path that outside text names (a command's argument, a setting, a name read from a file), or
// none when it names no path. The system reads a path only up to its first NUL byte, so text
// holding one would quietly stand for a shorter path than it spells: it is no path at all. Every
// place that turns such text into a path goes through here.
std::optional<std::filesystem::path> path_from_text(std::string_view text);

}  // namespace quorvane::base
