/*
 * Turns outside text into a filesystem path, refusing any text that holds a NUL byte.
 */
#include "base/path_text.h"

namespace quorvane::base {

std::optional<std::filesystem::path> path_from_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return std::filesystem::path(text);
}

}  // namespace quorvane::base
