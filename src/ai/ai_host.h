#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai/ai_state.h"
#include "ai/key_store.h"
#include "ai/providers.h"
#include "base/value.h"
#include "runtime/runtime.h"

namespace quorvane::ai {

// What the assistant's command bodies need of the application, handed in so this module never
// links it.
struct AiHost {
  runtime::Runtime* runtime = nullptr;
  AuthState* auth = nullptr;
  // The settings' aiProvider as stored, read under the settings lock.
  std::function<std::optional<std::string>()> selected_provider;
  // Saves aiProvider (none clears it), then replaces and announces the settings; a failed save
  // answers its sentence and changes nothing.
  std::function<std::expected<void, std::string>(std::optional<std::string>)> set_provider;
  // Sends an event to every window; failures are the callee's to ignore.
  std::function<void(std::string_view event, const base::Value& payload)> emit;
  // Opens a page in the system's default browser.
  std::function<std::expected<void, std::string>(std::string_view url)> open_link;
  std::function<void()> show_main_window;
};

// The provider the settings select, when it is one of the five.
std::optional<AiProvider> selected_ai_provider(const AiHost& host);

// The status for the selected provider, sent to every window as "account-changed" and answered.
// Sent after every change of the key store or the link, whatever happens to the settings then.
AiStatus emit_account_changed(const AiHost& host);

}  // namespace quorvane::ai
