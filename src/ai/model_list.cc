/*
 * Turns a provider's model-list answer, already parsed into a base::Value, into ModelInfo entries
 * of slug and display name. read_models picks a reader per provider. Each reader walks its list,
 * skips entries that are not maps or lack an id, and applies that provider's filter. Where a
 * reader reads a display name, it falls back to the id when none is given. models_to_value turns
 * the result back into a list of slug and name maps.
 */
#include "ai/model_list.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

namespace quorvane::ai {
namespace {

using base::Value;

// Gives null both when the answer is not a map and when the member is missing or not a list, so
// the readers return an empty vector in either case.
const base::List* list_member(const Value& answer, std::string_view key) {
  if (!answer.is_map()) return nullptr;
  const Value* list = answer.get(key);
  return list != nullptr && list->is_list() ? &list->as_list() : nullptr;
}

const base::String* text_member(const Value& item, std::string_view key) {
  return item.get_string(key);
}

std::string text_or(const Value& item, std::string_view key, std::string_view fallback) {
  const base::String* text = text_member(item, key);
  return std::string(text != nullptr ? text->view() : fallback);
}

bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return text.find(word) != std::string_view::npos; });
}

bool list_holds_text(const Value* list, std::string_view text) {
  if (list == nullptr || !list->is_list()) return false;
  return std::any_of(list->as_list().begin(), list->as_list().end(), [&](const Value& v) {
    return v.is_string() && v.as_string() == text;
  });
}

std::vector<ModelInfo> anthropic_models(const Value& answer) {
  std::vector<ModelInfo> models;
  const base::List* data = list_member(answer, "data");
  if (data == nullptr) return models;
  for (const Value& item : *data) {
    if (!item.is_map()) continue;
    // Models that cannot answer with low effort are left out; a model that does not say is kept.
    const Value* supported = &item;
    // Each step descends only while the current value is a map, and a missing step leaves null for
    // the rest of the path.
    for (std::string_view step : {"capabilities", "effort", "low", "supported"}) {
      supported = supported != nullptr && supported->is_map() ? supported->get(step) : nullptr;
    }
    // A non-boolean value at the end of the path also keeps the model.
    if (supported != nullptr && supported->is_bool() && !supported->as_bool()) continue;
    const base::String* id = text_member(item, "id");
    if (id == nullptr) continue;
    models.push_back({std::string(*id), text_or(item, "display_name", *id)});
  }
  return models;
}

std::vector<ModelInfo> gemini_models(const Value& answer) {
  static constexpr std::array<std::string_view, 13> NOT_FOR_CHAT = {
      "embedding", "tts",   "image", "live",  "audio", "transcribe", "robotics",
      "computer-use", "omni", "banana", "lyria", "veo", "aqa"};
  std::vector<ModelInfo> models;
  const base::List* list = list_member(answer, "models");
  if (list == nullptr) return models;
  for (const Value& item : *list) {
    if (!item.is_map()) continue;
    if (!list_holds_text(item.get("supportedGenerationMethods"), "generateContent")) continue;
    const base::String* name = text_member(item, "name");
    if (name == nullptr) continue;
    std::string_view slug = *name;
    while (slug.starts_with("models/")) slug.remove_prefix(7);
    // The excluded words match anywhere in the slug, so a slug containing "image" or "tts" is
    // dropped even after the "gemini-" prefix.
    if (!slug.starts_with("gemini-") || contains_any(slug, NOT_FOR_CHAT)) continue;
    const std::string id(slug);
    models.push_back({id, text_or(item, "displayName", id)});
  }
  return models;
}

std::vector<ModelInfo> openrouter_models(const Value& answer) {
  std::vector<ModelInfo> models;
  const base::List* data = list_member(answer, "data");
  if (data == nullptr) return models;
  for (const Value& item : *data) {
    if (!item.is_map()) continue;
    if (!list_holds_text(item.get("supported_parameters"), "tools")) continue;
    const base::String* id = text_member(item, "id");
    if (id == nullptr || id->empty()) continue;
    // Besides the two named router ids, only ids starting with "~" are kept.
    if (!id->starts_with("~") && *id != "openrouter/auto" && *id != "openrouter/free") continue;
    models.push_back({std::string(*id), text_or(item, "name", *id)});
  }
  return models;
}

std::vector<ModelInfo> chatgpt_form_models(const base::List* list) {
  std::vector<ModelInfo> models;
  if (list == nullptr) return models;
  for (const Value& item : *list) {
    if (!item.is_map()) continue;
    const Value* visibility = item.get("visibility");
    // A visibility that is missing or not a string keeps the entry; only a string other than
    // "list" drops it.
    if (visibility != nullptr && visibility->is_string() && visibility->as_string() != "list") {
      continue;
    }
    const base::String* slug = text_member(item, "slug");
    if (slug == nullptr) continue;
    models.push_back({std::string(*slug), text_or(item, "display_name", *slug)});
  }
  return models;
}

std::vector<ModelInfo> openai_form_models(const base::List* data) {
  static constexpr std::array<std::string_view, 3> NOT_FOR_CHAT = {"audio", "realtime", "image"};
  std::vector<std::string> ids;
  if (data != nullptr) {
    for (const Value& item : *data) {
      if (!item.is_map()) continue;
      const base::String* id = text_member(item, "id");
      if (id == nullptr || !id->starts_with("gpt-6") || contains_any(*id, NOT_FOR_CHAT)) continue;
      ids.emplace_back(*id);
    }
  }
  // Because of sorting and removing duplicates, this reader, unlike the others, returns models in
  // id order rather than answer order, with the id as the name.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<ModelInfo> models;
  models.reserve(ids.size());
  for (auto& id : ids) models.push_back({id, id});
  return models;
}

}  // namespace

std::vector<ModelInfo> read_models(AiProvider provider, const base::Value& answer) {
  switch (provider) {
    case AiProvider::Anthropic:
      return anthropic_models(answer);
    case AiProvider::Gemini:
      return gemini_models(answer);
    case AiProvider::OpenRouter:
      return openrouter_models(answer);
    case AiProvider::ChatGpt:
    case AiProvider::OpenAi:
      break;
  }
  // The maker site answers in ChatGPT's own form; the OpenAI API in its list form.
  if (answer.is_map() && answer.get("models") != nullptr) {
    return chatgpt_form_models(list_member(answer, "models"));
  }
  return openai_form_models(list_member(answer, "data"));
}

base::Value models_to_value(const std::vector<ModelInfo>& models) {
  base::List list;
  list.reserve(models.size());
  for (const auto& model : models) {
    base::Map item;
    item.append("slug", model.slug);
    item.append("name", model.name);
    list.emplace_back(std::move(item));
  }
  return base::Value(std::move(list));
}

}  // namespace quorvane::ai
