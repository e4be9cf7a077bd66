#pragma once

#include <string>
#include <string_view>

namespace quorvane::archive {

// A name from outside (a game account folder, a site slug) made safe as one folder or file name:
// white space trimmed, every character that is not a letter, a number, space, "-", "_" or "."
// replaced by one "_", dots and spaces trimmed from both ends, "_" when nothing is left. The
// result is never "", "." or "..", and never holds "/" or NUL.
std::string sanitize_folder_name(std::string_view name);

}  // namespace quorvane::archive
