#pragma once

#include <string>
#include <string_view>

#include "base/escape_controls.h"

namespace quorvane::account {

// One diagnostic line on stderr: "account <context>: <detail>". Control characters in the detail
// (it may carry text the browser sent) are written as \xNN so a line can't be split or forged.
// Never pass a token here.
void account_log(std::string_view context, std::string_view detail);

// One whole line on stderr in one write, so lines of tasks running at once never interleave.
// Outside text in it must already have gone through `escape_controls`.
void write_line(std::string_view line);

// Every diagnostic line escapes the outside text it carries with base's one escaper.
using base::escape_controls;

}  // namespace quorvane::account
