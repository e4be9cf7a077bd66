#include "ai/provider_keys.h"

#include <iostream>

#include "ai/credential_text.h"
#include "ai/log_text.h"
#include "ai/provider_request.h"
#include "base/text.h"

namespace quorvane::ai {
namespace {

constexpr std::size_t MIN_KEY_BYTES = 20;

std::optional<std::string_view> key_prefix(AiProvider provider) {
  switch (provider) {
    case AiProvider::OpenAi:
      return "sk-";
    case AiProvider::Anthropic:
      return "sk-ant-";
    case AiProvider::OpenRouter:
      return "sk-or-";
    case AiProvider::ChatGpt:
    case AiProvider::Gemini:
      break;
  }
  return std::nullopt;
}

// The form a key must have before it is sent anywhere, or the sentence that says what is wrong.
std::expected<void, std::string> check_key_form(AiProvider provider, std::string_view key) {
  const std::string name(display_name(provider));
  if (auto prefix = key_prefix(provider); prefix && !key.starts_with(*prefix)) {
    return std::unexpected("That isn't a " + name + " key. " + name + " keys start with " +
                           std::string(*prefix));
  }
  // Visible ASCII rules out white space of every kind, and anything a header could not carry.
  if (key.size() < MIN_KEY_BYTES || !is_credential_text(key)) {
    return std::unexpected("That doesn't look like a " + name + " key.");
  }
  return {};
}

std::string key_check_url(const AuthState& auth, AiProvider provider) {
  if (provider == AiProvider::OpenRouter) return auth.bases.base(provider) + "/key";
  return provider_check_url(auth.bases, provider);
}

std::expected<void, std::string> explain_check_failure(AiProvider provider, const AiError& error,
                                                       std::string_view key) {
  const std::string name(display_name(provider));
  if (error.kind == "signin") {
    return std::unexpected(name + " didn't accept that key. Check it and try again.");
  }
  if (error.kind == "network") return std::unexpected(error.message);
  std::cerr << "check key: " << provider_id(provider) << ' '
            << (error.status ? std::to_string(*error.status) : std::string("-")) << ' '
            << log_text(error.message, key) << '\n';
  return std::unexpected(name + " couldn't check that key right now. Try again in a moment.");
}

}  // namespace

runtime::Task<std::expected<AiStatus, std::string>> save_ai_key(const AiHost& host,
                                                                std::string_view provider_text,
                                                                std::string_view key_text) {
  auto provider = parse_provider_id(provider_text);
  if (!provider) co_return std::unexpected(provider.error());
  const std::string key = base::trim_unicode_whitespace(key_text);
  if (*provider == AiProvider::ChatGpt) {
    co_return std::unexpected(std::string("ChatGPT connects with Continue with ChatGPT."));
  }
  if (auto form = check_key_form(*provider, key); !form) {
    co_return std::unexpected(form.error());
  }

  AuthState& auth = *host.auth;
  // Named, not temporaries in the co_await: g++ 12 destroys such temporaries twice.
  std::string check_url = key_check_url(auth, *provider);
  ProviderCredential credential{key};
  auto checked = co_await provider_get_json(*host.runtime, auth, std::move(check_url), *provider,
                                            std::move(credential));
  if (!checked) {
    auto explained = explain_check_failure(*provider, checked.error(), key);
    co_return std::unexpected(explained.error());
  }

  if (auto stored = store_key(auth.keys_path, provider_id(*provider), key); !stored) {
    co_return std::unexpected(stored.error());
  }
  auto selected = host.set_provider(std::string(provider_id(*provider)));
  // The store changed whatever the settings did: the pages must see the new key either way.
  AiStatus status = emit_account_changed(host);
  if (!selected) co_return std::unexpected(selected.error());
  co_return status;
}

runtime::Task<std::expected<std::vector<ModelInfo>, AiError>> ai_models(
    const AiHost& host, std::optional<std::string> provider_text) {
  std::optional<AiProvider> provider;
  if (provider_text) {
    auto parsed = parse_provider_id(*provider_text);
    if (!parsed) co_return std::unexpected(ai_error("invalid", parsed.error()));
    provider = *parsed;
  } else {
    provider = selected_ai_provider(host);
  }
  if (!provider) {
    co_return std::unexpected(ai_error("signin", "Choose an AI in Quorvane to start asking."));
  }

  const AuthState& auth = *host.auth;
  auto credential = provider_credential(auth.chatgpt_dir, auth.keys_path, *provider);
  if (!credential) co_return std::unexpected(ai_error("signin", credential.error()));
  std::string list_url = provider_check_url(auth.bases, *provider);
  auto answer = co_await provider_get_json(*host.runtime, auth, std::move(list_url), *provider,
                                           std::move(*credential));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return read_models(*provider, *answer);
}

}  // namespace quorvane::ai
