#pragma once

#include <string_view>

namespace quorvane::base {

// Writes one diagnostic line and its line break to standard error in one write, so lines of tasks
// running at once never interleave. Outside text in it went through escape_controls where it was
// put in; a control character still in it is escaped here (keep_one_line), so it stays one line
// and the line's own texts stand as they are.
void write_diagnostic_line(std::string_view line);

}  // namespace quorvane::base
