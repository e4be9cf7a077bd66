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
// For the outside pieces of a line, where each enters it: once, never over a whole line, whose
// own texts ("bad \x escape", a quoted name's \\) must stand as they are written.
std::string escape_controls(std::string_view text);

// The last step of writing a diagnostic line: a control character still in it (from an outside
// text that reached the line inside an error's detail) is written as \xNN, so the line stays one
// line and leaves the terminal alone. Nothing else changes, the backslash included, so the line's
// own texts and the pieces `escape_controls` already made (which hold no control character) pass
// as they are.
std::string keep_one_line(std::string_view line);

}  // namespace quorvane::base
