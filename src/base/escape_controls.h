#pragma once

#include <string>
#include <string_view>

namespace quorvane::base {

// Diagnostics are one line each on standard error. Text from outside the program that a line
// carries (a path, a file or folder name, an add-on id, a server's answer, an archive entry's
// name) may hold a line break or a terminal control; escaped, it can neither split a line, forge
// another, nor act on the terminal.
//
// Control characters (C0, DEL and the C1 range U+0080 to U+009F) and the backslash are written as
// \xNN, so the escaped text reads back unambiguously. Everything else, other UTF-8 included, stays.
std::string escape_controls(std::string_view text);

}  // namespace quorvane::base
