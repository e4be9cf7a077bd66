#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ai_error.h"
#include "ai/ai_host.h"
#include "ai/model_list.h"
#include "runtime/task.h"

namespace quorvane::ai {

// Checks the key's form (the vendor's prefix; at least 20 bytes of visible ASCII once trimmed),
// asks the provider whether it works, stores it trimmed and selects the provider. The store and
// the settings change only after a successful check; the key is stored before the provider is
// selected, and "account-changed" is sent once it is stored, even when selecting fails. Every
// failure is one sentence for the player.
runtime::Task<std::expected<AiStatus, std::string>> save_ai_key(const AiHost& host,
                                                                std::string_view provider_text,
                                                                std::string_view key);

// The usable models of `provider_text`, else of the selected provider.
runtime::Task<std::expected<std::vector<ModelInfo>, AiError>> ai_models(
    const AiHost& host, std::optional<std::string> provider_text);

}  // namespace quorvane::ai
