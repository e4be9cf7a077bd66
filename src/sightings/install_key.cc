#include "sightings/install_key.h"

#include "base/crypto.h"
#include "base/utf8.h"

namespace quorvane::sightings {

std::string install_key(std::optional<std::string_view> game_folder) {
  const std::string text = base::decode_utf8_lossy(game_folder.value_or(std::string_view{}));
  return base::sha256_hex(text).substr(0, 16);
}

}  // namespace quorvane::sightings
