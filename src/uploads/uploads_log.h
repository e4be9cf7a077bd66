#pragma once

#include <string>
#include <string_view>

namespace quorvane::uploads {

// One diagnostic line on stderr, written whole. Outside text in it (days, part names, paths) must
// already have gone through account::escape_controls.
void uploads_log(std::string_view line);

// escape_controls, for the pieces of outside text a line carries.
std::string shown(std::string_view outside);

}  // namespace quorvane::uploads
