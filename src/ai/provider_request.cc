#include "ai/provider_request.h"

#include <iostream>

#include "ai/log_text.h"
#include "ai/timed_request.h"
#include "base/json.h"
#include "base/utf8.h"

namespace quorvane::ai {

std::string provider_check_url(const ProviderBases& bases, AiProvider provider) {
  const std::string base = bases.base(provider);
  switch (provider) {
    case AiProvider::ChatGpt:
      return base + "/api/app/chatgpt/models";
    case AiProvider::Anthropic:
      return base + "/models?limit=1000";
    case AiProvider::Gemini:
      return base + "/models?pageSize=1000";
    case AiProvider::OpenAi:
    case AiProvider::OpenRouter:
      break;
  }
  return base + "/models";
}

runtime::Task<std::expected<base::Value, AiError>> provider_get_json(runtime::Runtime& runtime,
                                                                     const AuthState& auth,
                                                                     std::string url,
                                                                     AiProvider provider,
                                                                     ProviderCredential credential) {
  net::Request request;
  request.url = std::move(url);
  request.headers = provider_auth_headers(provider, credential);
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
    std::cerr << provider_id(provider) << ": " << log_text(parsed.error(), credential.secret) << '\n';
    co_return std::unexpected(ai_error(
        "other", std::string(display_name(provider)) + " sent something unexpected. Try again."));
  }
  co_return std::move(*parsed);
}

}  // namespace quorvane::ai
