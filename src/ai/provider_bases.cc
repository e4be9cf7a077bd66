#include "ai/provider_bases.h"

#include "ai/link.h"

namespace quorvane::ai {
namespace {

std::size_t index_of(AiProvider provider) {
  return static_cast<std::size_t>(provider);
}

}  // namespace

ProviderBases ProviderBases::built_in() {
  ProviderBases bases;
  bases.set(AiProvider::ChatGpt, chatgpt_site_url());
  bases.set(AiProvider::OpenAi, "https://api.openai.com/v1");
  bases.set(AiProvider::Anthropic, "https://api.anthropic.com/v1");
  bases.set(AiProvider::Gemini, "https://generativelanguage.googleapis.com/v1beta");
  bases.set(AiProvider::OpenRouter, "https://openrouter.ai/api/v1");
  return bases;
}

const std::string& ProviderBases::of(AiProvider provider) const {
  return bases_.at(index_of(provider));
}

void ProviderBases::set(AiProvider provider, std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  bases_.at(index_of(provider)) = std::move(base);
}

std::string provider_check_url(const ProviderBases& bases, AiProvider provider) {
  const std::string& base = bases.of(provider);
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

}  // namespace quorvane::ai
