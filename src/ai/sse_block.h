#pragma once

#include <optional>
#include <string_view>

#include "base/value.h"

namespace quorvane::ai {

// The message of one server-sent event: its "data:" lines (one blank after the colon dropped)
// joined with line feeds and parsed as JSON. None for an event without data lines, for the end
// marker "[DONE]" (blanks around it allowed) and for data that is not JSON. Invalid UTF-8 is
// replaced before parsing; a carriage return before a line feed is dropped.
std::optional<base::Value> parse_sse_block(std::string_view block);

}  // namespace quorvane::ai
