#pragma once

#include <string>
#include <string_view>

#include "base/escape_controls.h"

namespace quorvane::account {

// One diagnostic line on stderr: "account <context>: <detail>". Text from outside in the detail
// (what the browser or the site sent) must already have gone through `escape_controls`; the
// detail's own texts stand as they are. Never pass a token here.
void account_log(std::string_view context, std::string_view detail);

// One whole line on stderr in one write, so lines of tasks running at once never interleave.
// Outside text in it must already have gone through `escape_controls`; a control character that
// is still there is escaped here, so the line stays one line.
void write_line(std::string_view line);

// Every diagnostic line escapes the outside text it carries with base's one escaper.
using base::escape_controls;

}  // namespace quorvane::account
