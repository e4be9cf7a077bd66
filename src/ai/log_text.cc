#include "ai/log_text.h"

#include <vector>

#include "ai/key_store.h"
#include "base/escape_controls.h"
#include "base/utf8.h"

namespace quorvane::ai {
namespace {

// A provider's text may not be UTF-8; made valid first, the line stays valid UTF-8.
std::string escape_controls(std::string_view text) {
  return base::escape_controls(base::decode_utf8_lossy(text));
}

}  // namespace

std::string log_text(std::string_view text, std::string_view credential) {
  if (credential.empty()) return escape_controls(text);
  const std::string hint = key_hint(credential).value_or("\u2026");
  // Knuth-Morris-Pratt, so the masking stays linear in text and credential whatever both hold.
  std::vector<std::size_t> border(credential.size(), 0);
  for (std::size_t i = 1, k = 0; i < credential.size(); ++i) {
    while (k > 0 && credential[i] != credential[k]) k = border[k - 1];
    if (credential[i] == credential[k]) ++k;
    border[i] = k;
  }
  std::string masked;
  masked.reserve(text.size());
  std::size_t matched = 0;
  for (char c : text) {
    masked.push_back(c);
    while (matched > 0 && c != credential[matched]) matched = border[matched - 1];
    if (c == credential[matched]) ++matched;
    if (matched == credential.size()) {
      masked.resize(masked.size() - credential.size());
      masked += hint;
      matched = 0;
    }
  }
  return escape_controls(masked);
}

}  // namespace quorvane::ai
