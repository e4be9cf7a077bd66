#pragma once

#include <string_view>

namespace quorvane::forever {

// One line on stderr, written in one piece, control characters escaped so that text from outside
// (slugs, guild names, file names) can neither split nor forge a line.
void write_diagnostic(std::string_view line);

}  // namespace quorvane::forever
