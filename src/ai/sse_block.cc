/*
 * Splits the event text into lines and gathers the payload of each "data:" line. Only after the
 * end-marker check does it hand the joined text to the JSON parser, which keeps repeated keys.
 */
#include "ai/sse_block.h"

#include "base/json.h"
#include "base/text.h"
#include "base/utf8.h"

namespace quorvane::ai {

std::optional<base::Value> parse_sse_block(std::string_view block) {
  const std::string text = base::decode_utf8_lossy(block);
  std::string data;
  bool any = false;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // With no line feed left, the whole remainder is the last line, so the loop ends after it.
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("data:")) continue;
    line.remove_prefix(5);
    if (line.starts_with(' ')) line.remove_prefix(1);
    if (any) data += '\n';
    data += line;
    any = true;
  }
  if (!any || base::trim_unicode_whitespace(data) == "[DONE]") return std::nullopt;
  auto value = base::parse_json(data, {.keep_duplicate_keys = true});
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace quorvane::ai
