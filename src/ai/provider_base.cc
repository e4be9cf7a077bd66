#include "ai/provider_base.h"

#include "ai/link.h"
#include "net/url.h"

namespace quorvane::ai {
namespace {

std::string_view built_in_base(AiProvider provider) {
  switch (provider) {
    case AiProvider::OpenAi:
      return "https://api.openai.com/v1";
    case AiProvider::Anthropic:
      return "https://api.anthropic.com/v1";
    case AiProvider::Gemini:
      return "https://generativelanguage.googleapis.com/v1beta";
    case AiProvider::OpenRouter:
      return "https://openrouter.ai/api/v1";
    case AiProvider::ChatGpt:
      break;
  }
  return {};
}

std::size_t slot_of(AiProvider provider) {
  return static_cast<std::size_t>(provider);
}

}  // namespace

void ProviderBases::replace(AiProvider provider, std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  replaced_[slot_of(provider)] = std::move(url);
}

std::string ProviderBases::base(AiProvider provider) const {
  if (const auto& replaced = replaced_[slot_of(provider)]) return *replaced;
  if (provider == AiProvider::ChatGpt) return chatgpt_site_url();
  return std::string(built_in_base(provider));
}

std::expected<std::pair<AiProvider, std::string>, std::string> parse_base_override(
    std::string_view arg) {
  const auto eq = arg.find('=');
  if (eq == std::string_view::npos) return std::unexpected("expected ID=URL");
  auto provider = parse_provider_id(arg.substr(0, eq));
  if (!provider) return std::unexpected("unknown provider id");
  if (*provider == AiProvider::ChatGpt) {
    return std::unexpected("the ChatGPT base is the maker site (ZELVIK_SITE_URL)");
  }
  auto url = net::check_override_url(arg.substr(eq + 1));
  if (!url) return std::unexpected("the address must be https, or http on 127.0.0.1 or localhost");
  return std::pair{*provider, std::move(*url)};
}

}  // namespace quorvane::ai
