/*
 * Derives a game folder's ledger key from a SHA-256 digest and checks add-on ids against a length
 * and digit rule.
 */
#include "sightings/install_key.h"

#include "base/crypto.h"
#include "base/utf8.h"

namespace quorvane::sightings {

std::string install_key(std::optional<std::string_view> game_folder) {
  const std::string text = base::decode_utf8_lossy(game_folder.value_or(std::string_view{}));
  return base::sha256_hex(text).substr(0, 16);
}

bool valid_addon_id(std::string_view id) {
  if (id.size() < 16 || id.size() > 64) return false;
  for (const char c : id) {
    // Upper-case hex letters fail here, so such an id is refused rather than lower-cased.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace quorvane::sightings
