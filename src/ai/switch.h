#pragma once

#include <expected>
#include <string>

#include "ai/ai_error.h"

namespace quorvane::ai {

// Whether the assistant is switched on. It is fixed when an executable is linked: each one links
// exactly one of quorvane_assistant_off (the desktop program, `quorvane-harness`) and
// quorvane_assistant_on (`quorvane-harness-ai`), and linking neither fails. Nothing at run time
// (setting, environment, file) can change it.
bool assistant_enabled();

// Asked first by every command that would start assistant work; while the switch is off it fails
// with "Quorvane can't do that yet." and the command must change nothing.
std::expected<void, std::string> ensure_assistant_enabled();

// The same refusal for the two commands that answer a structured error.
AiError ai_unavailable();

}  // namespace quorvane::ai
