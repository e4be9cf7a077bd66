/*
 * Turns the link-time assistant switch into refusals: ensure_assistant_enabled passes only when it
 * is on, and ai_unavailable always gives the same sentence.
 */
#include "ai/switch.h"

namespace quorvane::ai {
namespace {

constexpr const char* ASSISTANT_OFF = "Quorvane can't do that yet.";

}  // namespace

std::expected<void, std::string> ensure_assistant_enabled() {
  if (assistant_enabled()) return {};
  return std::unexpected(std::string(ASSISTANT_OFF));
}

AiError ai_unavailable() {
  return ai_error("unavailable", ASSISTANT_OFF);
}

}  // namespace quorvane::ai
