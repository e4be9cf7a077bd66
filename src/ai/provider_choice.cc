#include "ai/provider_choice.h"

namespace quorvane::ai {

std::expected<AiStatus, std::string> use_ai(const AiHost& host,
                                            const std::optional<std::string>& provider_text) {
  std::optional<std::string> choice;
  if (provider_text) {
    auto provider = parse_provider_id(*provider_text);
    if (!provider) return std::unexpected(provider.error());
    if (!build_ai_status(host.auth->chatgpt_dir, host.auth->keys_path, *provider).ready) {
      return std::unexpected("Connect " + std::string(display_name(*provider)) + " first.");
    }
    choice = std::string(provider_id(*provider));
  }
  if (auto saved = host.set_provider(std::move(choice)); !saved) {
    return std::unexpected(saved.error());
  }
  return emit_account_changed(host);
}

}  // namespace quorvane::ai
