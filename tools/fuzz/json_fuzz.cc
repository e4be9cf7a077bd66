// Reads arbitrary bytes as JSON; whatever reads must write and read back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"

namespace {

using quorvane::base::JsonReadOptions;
using quorvane::base::parse_json;
using quorvane::base::Value;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = parse_json(text);
  if (!value) return 0;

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
