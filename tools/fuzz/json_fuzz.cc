// Reads arbitrary bytes as JSON; whatever reads must write and read back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace {

using quorvane::base::JsonReadOptions;
using quorvane::base::parse_json;
using quorvane::base::Value;

void check(bool ok) {
  if (!ok) std::abort();
}

// Every integer has one representation: one that fits int64 is never held unsigned, so value
// equality below also proves that both readers chose the same kind.
bool integers_normalised(const Value& root) {
  std::vector<const Value*> pending{&root};
  while (!pending.empty()) {
    const Value* v = pending.back();
    pending.pop_back();
    if (v->is_uint() &&
        v->as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return false;
    }
    if (v->is_list()) {
      for (const Value& e : v->as_list()) pending.push_back(&e);
    } else if (v->is_map()) {
      for (const auto& entry : v->as_map()) pending.push_back(&entry.second);
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = parse_json(text);
  if (!value) return 0;
  check(integers_normalised(*value));

  const std::string compact = quorvane::base::to_json(*value);
  const std::string pretty = quorvane::base::to_json_pretty(*value);
  const std::string canonical = quorvane::base::to_json_canonical(*value);

  auto from_compact = parse_json(compact);
  check(from_compact.has_value() && *from_compact == *value);
  check(quorvane::base::to_json(*from_compact) == compact);

  auto from_pretty = parse_json(pretty);
  check(from_pretty.has_value() && *from_pretty == *value);

  auto from_canonical = parse_json(canonical);
  check(from_canonical.has_value());
  check(quorvane::base::to_json_canonical(*from_canonical) == canonical);

  // A 21-digit integer makes simdjson refuse the text, so this reads it with the exact reader,
  // which must agree with the simdjson path.
  JsonReadOptions one_deeper;
  one_deeper.max_depth += 1;
  auto wrapped = parse_json("[" + std::string(text) + ",100000000000000000000]", one_deeper);
  check(wrapped.has_value() && wrapped->as_list().size() == 2 && wrapped->as_list()[0] == *value);
  return 0;
}
