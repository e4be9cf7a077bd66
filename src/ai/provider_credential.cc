#include "ai/provider_credential.h"

#include <algorithm>

#include "ai/key_store.h"
#include "ai/link.h"

namespace quorvane::ai {
namespace {

bool visible_ascii(std::string_view secret) {
  return !secret.empty() && std::ranges::all_of(secret, [](char c) {
    return static_cast<unsigned char>(c) >= 0x21 && static_cast<unsigned char>(c) <= 0x7E;
  });
}

}  // namespace

std::expected<ProviderCredential, std::string> provider_credential(
    const std::filesystem::path& chatgpt_dir, const std::filesystem::path& keys_path,
    AiProvider provider) {
  if (provider == AiProvider::ChatGpt) {
    auto link = load_link(chatgpt_dir);
    if (!link || !visible_ascii(link->token)) {
      return std::unexpected(std::string("Connect ChatGPT to start asking."));
    }
    if (!link->sharing) {
      return std::unexpected(std::string(
          "Zelvik can't use your ChatGPT plan yet. Connect ChatGPT again and allow it."));
    }
    return ProviderCredential{std::move(link->token)};
  }
  auto key = stored_key(keys_path, provider_id(provider));
  if (!key || !visible_ascii(*key)) {
    return std::unexpected(std::string("Add your key in Quorvane to start asking."));
  }
  return ProviderCredential{std::move(*key)};
}

std::vector<net::Header> provider_auth_headers(AiProvider provider,
                                               const ProviderCredential& credential) {
  switch (provider) {
    case AiProvider::Anthropic:
      return {{"x-api-key", credential.secret}, {"anthropic-version", "2026-10-21"}};
    case AiProvider::Gemini:
      return {{"x-goog-api-key", credential.secret}};
    case AiProvider::ChatGpt:
    case AiProvider::OpenAi:
    case AiProvider::OpenRouter:
      break;
  }
  return {{"Authorization", "Bearer " + credential.secret}};
}

}  // namespace quorvane::ai
