#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "ai/providers.h"
#include "net/http_client.h"

namespace quorvane::ai {

// What a provider request is sent with: the ChatGPT link's token, or the provider's stored key.
// A credential with a byte outside visible ASCII (0x21-0x7E) counts as absent: it could not travel
// in a header unchanged.
struct ProviderCredential {
  std::string secret;
};

// The credential, or the sentence that tells the player what is missing ("Connect ChatGPT to
// start asking.", "Add your key in Quorvane to start asking.", or that ChatGPT's plan is not
// shared yet).
std::expected<ProviderCredential, std::string> provider_credential(
    const std::filesystem::path& chatgpt_dir, const std::filesystem::path& keys_path,
    AiProvider provider);

// The headers that carry the credential: bearer authorisation (chatgpt, openai, openrouter),
// "x-api-key" with "anthropic-version" (anthropic), "x-goog-api-key" (gemini).
std::vector<net::Header> provider_auth_headers(AiProvider provider,
                                               const ProviderCredential& credential);

}  // namespace quorvane::ai
