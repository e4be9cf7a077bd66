/*
 * Rewrites a page's JSON body for one provider and picks the address it is posted to. The two
 * helpers edit the member map while coping with repeated keys, which the parsed body may carry.
 * The Gemini branch checks the model character by character and moves it out of the body into the
 * path.
 */
#include "ai/stream_request.h"

#include <array>

#include "base/json.h"

namespace quorvane::ai {
namespace {

// Members dropped from ChatGpt bodies before store and stream are set.
constexpr std::array<std::string_view, 16> CHATGPT_REMOVED = {
    "background", "conversation",    "max_output_tokens", "max_tool_calls",
    "metadata",   "moderation",      "multi_agent",       "prompt",
    "prompt_cache_retention",        "safety_identifier", "temperature",
    "top_logprobs", "top_p",         "truncation",        "user",
    "previous_response_id"};
constexpr std::size_t MAX_GEMINI_MODEL_BYTES = 120;

// Every occurrence: a body read with its repeated keys kept may hold one twice.
void remove_member(base::Map& body, std::string_view key) {
  while (body.erase(key)) {
  }
}

// In place when the key is there once, so the page's member order stays.
void set_member(base::Map& body, std::string_view key, base::Value value) {
  std::size_t count = 0;
  for (const auto& entry : body.entries()) count += entry.first == key ? 1 : 0;
  // With two or more copies, all are removed and set adds one fresh entry. With one copy, set
  // replaces it where it stands; with none, it is added.
  if (count > 1) remove_member(body, key);
  body.set(std::string(key), std::move(value));
}

bool valid_gemini_model(std::string_view model) {
  // Only ASCII letters, digits, "-", "." and "_" pass, so the id cannot carry a slash or query
  // character into the URL.
  if (model.empty() || model.size() > MAX_GEMINI_MODEL_BYTES) return false;
  for (char c : model) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::expected<StreamTarget, AiError> stream_target(AiProvider provider, base::Value body,
                                                   const std::string& base) {
  if (!body.is_map()) {
    return std::unexpected(ai_error("invalid", "Something went wrong. Try asking again."));
  }
  base::Map& members = body.as_map();
  StreamTarget target;
  switch (provider) {
    case AiProvider::ChatGpt:
      for (auto key : CHATGPT_REMOVED) remove_member(members, key);
      set_member(members, "store", false);
      set_member(members, "stream", true);
      target.url = base + "/api/app/chatgpt/responses";
      break;
    case AiProvider::OpenAi:
      set_member(members, "store", false);
      set_member(members, "stream", true);
      target.url = base + "/responses";
      break;
    case AiProvider::OpenRouter:
      set_member(members, "stream", true);
      target.url = base + "/responses";
      break;
    case AiProvider::Anthropic:
      set_member(members, "stream", true);
      // Checked after setting stream, which leaves fallbacks untouched.
      target.anthropic_fallbacks = members.contains("fallbacks");
      target.url = base + "/messages";
      break;
    case AiProvider::Gemini: {
      std::string model;
      if (const auto* m = members.find("model"); m != nullptr && m->is_string()) {
        model = m->as_string();
      }
      // Removed in every case; a missing or non-string model leaves model empty, which the check
      // below refuses.
      remove_member(members, "model");
      std::string_view id = model;
      while (id.starts_with("models/")) id.remove_prefix(7);
      if (!valid_gemini_model(id)) {
        return std::unexpected(ai_error("invalid", "Choose a Gemini model in Quorvane."));
      }
      target.url = base + "/models/" + std::string(id) + ":streamGenerateContent?alt=sse";
      break;
    }
  }
  // Serialized from body, which members refers into, so the edits above are what is sent.
  target.body = base::to_json(body);
  return target;
}

}  // namespace quorvane::ai
