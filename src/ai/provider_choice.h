#pragma once

#include <expected>
#include <optional>
#include <string>

#include "ai/ai_host.h"

namespace quorvane::ai {

// Selects the provider the assistant asks (none clears the choice). A provider that is not ready
// (no usable key, or a ChatGPT link without plan sharing) answers "Connect <name> first." and
// nothing changes; a failed settings save answers its sentence. Sends "account-changed" and
// answers the status it sent.
std::expected<AiStatus, std::string> use_ai(const AiHost& host,
                                            const std::optional<std::string>& provider_text);

}  // namespace quorvane::ai
