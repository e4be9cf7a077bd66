#pragma once

#include <string>
#include <string_view>

namespace quorvane::ai {

// Text from a provider or the browser made safe for one line on standard error: every occurrence
// of `credential` (when not empty) becomes its hint, so a provider that echoes the key back never
// puts it in a log, and control characters (C0, DEL, C1) and the backslash are written as \xNN, so
// the text can neither split the line nor forge another.
std::string log_text(std::string_view text, std::string_view credential = {});

}  // namespace quorvane::ai
