#include "ai/provider_request.h"

#include <iostream>

#include "ai/key_store.h"
#include "ai/link.h"
#include "ai/log_text.h"
#include "ai/timed_request.h"
#include "base/json.h"
#include "base/utf8.h"

namespace quorvane::ai {

std::expected<std::string, std::string> provider_credential(const AuthState& auth,
                                                            AiProvider provider) {
  if (provider == AiProvider::ChatGpt) {
    std::optional<Link> link = load_link(auth.chatgpt_dir);
    if (!link) return std::unexpected(std::string("Connect ChatGPT to start asking."));
    if (!link->sharing) {
      return std::unexpected(
          std::string("Zelvik can't use your ChatGPT plan yet. Connect ChatGPT again and allow it."));
    }
    return link->token;
  }
  std::optional<std::string> key = stored_key(auth.keys_path, provider_id(provider));
  if (!key) return std::unexpected(std::string("Add your key in Quorvane to start asking."));
  return *key;
}

void add_provider_auth_headers(net::Request& request, AiProvider provider,
                               std::string_view credential) {
  switch (provider) {
    case AiProvider::Anthropic:
      request.headers.push_back({"x-api-key", std::string(credential)});
      request.headers.push_back({"anthropic-version", "2026-10-21"});
      return;
    case AiProvider::Gemini:
      request.headers.push_back({"x-goog-api-key", std::string(credential)});
      return;
    case AiProvider::ChatGpt:
    case AiProvider::OpenAi:
    case AiProvider::OpenRouter:
      break;
  }
  request.headers.push_back({"Authorization", "Bearer " + std::string(credential)});
}

runtime::Task<std::expected<base::Value, AiError>> provider_get_json(runtime::Runtime& runtime,
                                                                     const AuthState& auth,
                                                                     std::string url,
                                                                     AiProvider provider,
                                                                     std::string credential) {
  net::Request request;
  request.url = std::move(url);
  add_provider_auth_headers(request, provider, credential);
  auto answer = co_await send_with_limit(runtime, auth.client, std::move(request), true);
  if (!answer) co_return std::unexpected(network_error(provider, answer.error().message));

  const net::Response& response = answer->response;
  const auto status = static_cast<std::uint16_t>(response.status);
  if (!response.success()) {
    // An explanation cut at the cap is no JSON: the status alone classifies it.
    const std::string text =
        answer->over_limit ? std::string() : base::decode_utf8_lossy(response.body);
    co_return std::unexpected(
        classify_http_error(provider, status, request_id_header(response.headers), text));
  }
  std::expected<base::Value, std::string> parsed =
      answer->over_limit ? std::unexpected(std::string("answer larger than 16 MiB"))
                         : base::parse_json(base::decode_utf8_lossy(response.body));
  if (!parsed) {
    std::cerr << provider_id(provider) << ": " << log_text(parsed.error(), credential) << '\n';
    co_return std::unexpected(ai_error(
        "other", std::string(display_name(provider)) + " sent something unexpected. Try again."));
  }
  co_return std::move(*parsed);
}

}  // namespace quorvane::ai
