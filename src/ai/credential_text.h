#pragma once

#include <string_view>

namespace quorvane::ai {

// A token or key as the assistant sends it: at least one byte, every byte visible ASCII
// (0x21 to 0x7E). Anything else could not travel in a header unchanged, so a stored one that is
// not counts as absent.
inline bool is_credential_text(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

}  // namespace quorvane::ai
