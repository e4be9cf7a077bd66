/*
 * Reads the selected provider through the host's callback and builds the current status, which
 * emit_account_changed both sends to the windows as "account-changed" and returns.
 */
#include "ai/ai_host.h"

namespace quorvane::ai {

std::optional<AiProvider> selected_ai_provider(const AiHost& host) {
  if (!host.selected_provider) return std::nullopt;
  std::optional<std::string> id = host.selected_provider();
  if (!id) return std::nullopt;
  // A host without the callback, an unset value and an id that does not parse all count as no
  // selection.
  auto provider = parse_provider_id(*id);
  if (!provider) return std::nullopt;
  return *provider;
}

AiStatus emit_account_changed(const AiHost& host) {
  AiStatus status =
      build_ai_status(host.auth->chatgpt_dir, host.auth->keys_path, selected_ai_provider(host));
  if (host.emit) host.emit("account-changed", ai_status_to_value(status));
  return status;
}

}  // namespace quorvane::ai
