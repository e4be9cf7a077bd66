/*
 * Derives the schedule's 64-bit hash from a game folder and account key, and turns it into the
 * schedule file's name and path.
 */
#include "collector_schedule/schedule_hash.h"

#include <array>
#include <cinttypes>
#include <cstdio>

#include "base/crypto.h"

namespace quorvane::collector_schedule {

std::uint64_t schedule_hash(std::string_view game_folder, std::string_view account_key) {
  std::string text;
  text.reserve(game_folder.size() + 1 + account_key.size());
  text.append(game_folder);
  // The NUL keeps pairs such as ("ab", "c") and ("a", "bc") from hashing the same text.
  text.push_back('\0');
  text.append(account_key);
  const std::array<std::uint8_t, 32> digest = base::sha256(text);
  std::uint64_t hash = 0;
  for (std::size_t i = 0; i < 8; ++i) hash = (hash << 8) | digest[i];
  return hash;
}

std::string schedule_file_name(std::uint64_t hash) {
  char digits[17];
  // 17 bytes hold 16 zero-padded hex digits plus the terminator.
  std::snprintf(digits, sizeof digits, "%016" PRIx64, hash);
  return std::string("collector-schedule-") + digits + ".json";
}

std::filesystem::path schedule_path(const std::filesystem::path& archive, std::uint64_t hash) {
  return archive / schedule_file_name(hash);
}

}  // namespace quorvane::collector_schedule
