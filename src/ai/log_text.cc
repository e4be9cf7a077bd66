#include "ai/log_text.h"

#include <cstdio>
#include <vector>

#include "ai/key_store.h"
#include "base/utf8.h"

namespace quorvane::ai {
namespace {

void append_escaped_byte(std::string& out, unsigned char byte) {
  char buffer[5];
  std::snprintf(buffer, sizeof buffer, "\\x%02x", byte);
  out += buffer;
}

std::string escape_controls(std::string_view text) {
  const std::string valid = base::decode_utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto byte = static_cast<unsigned char>(valid[i]);
    if (byte < 0x20 || byte == 0x7F || byte == '\\') {
      append_escaped_byte(out, byte);
    } else if (byte == 0xC2 && i + 1 < valid.size() &&
               static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
      // U+0080 to U+009F: the C1 controls, two bytes in UTF-8.
      append_escaped_byte(out, byte);
      append_escaped_byte(out, static_cast<unsigned char>(valid[++i]));
    } else {
      out.push_back(valid[i]);
    }
  }
  return out;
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
