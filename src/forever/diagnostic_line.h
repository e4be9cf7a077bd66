#pragma once

#include <string_view>

namespace quorvane::forever {

// One line on stderr, written in one piece. Outside text in it (slugs, guild names, file names)
// went through escape_controls where it was put in; a control character that is still there is
// escaped too, so the line stays one line.
void write_diagnostic(std::string_view line);

}  // namespace quorvane::forever
