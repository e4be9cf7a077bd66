#pragma once

#include <expected>
#include <string>

#include "ai/ai_error.h"

namespace quorvane::ai {

// The assistant is built in full but switched off in this build. Nothing at run time (setting,
// environment, file) can turn it on: a build with it on is a different build.
inline constexpr bool ASSISTANT_ENABLED = false;

// Asked first by every command that would start assistant work; while the switch is off it fails
// with "Quorvane can't do that yet." and the command must change nothing.
std::expected<void, std::string> ensure_assistant_enabled();

// The same refusal for the two commands that answer a structured error.
AiError ai_unavailable();

}  // namespace quorvane::ai
