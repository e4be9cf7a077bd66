#pragma once

#include <string>
#include <vector>

#include "ai/providers.h"
#include "base/value.h"

namespace quorvane::ai {

// A model the assistant can ask: the id to put in requests and the name to show.
struct ModelInfo {
  std::string slug;
  std::string name;

  friend bool operator==(const ModelInfo&, const ModelInfo&) = default;
};

// The usable models of a provider's model-list answer, in the order found (the OpenAI form sorted
// and without repeats). Never fails: an answer of an unexpected shape gives the items that could
// be read, or none.
std::vector<ModelInfo> read_models(AiProvider provider, const base::Value& answer);

// [{"slug","name"}, ...]
base::Value models_to_value(const std::vector<ModelInfo>& models);

}  // namespace quorvane::ai
