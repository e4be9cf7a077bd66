#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/value.h"

// Where sharing stands for one player, read from the ledger file without the run lock and without
// ever writing it.
namespace quorvane::sightings {

struct DeliveryStatus {
  std::optional<std::uint64_t> last_accepted;
  std::optional<std::string> status;
  friend bool operator==(const DeliveryStatus&, const DeliveryStatus&) = default;
};

// The delivery state of "<install key of game>/<account key>" in the archive's ledger: (none,
// none) without a file or without that state, (none, "retry") for a file that cannot be read or is
// not a valid ledger. The whole file is checked as strictly as the loader checks it, in one
// streaming pass that keeps only the state looked up.
DeliveryStatus delivery_status(const std::filesystem::path& archive,
                               const std::optional<std::filesystem::path>& game,
                               std::string_view account_key);

struct SyncStatus {
  std::optional<std::uint64_t> last_game_save;
  std::optional<std::uint64_t> last_accepted_upload;
  std::string status;
  friend bool operator==(const SyncStatus&, const SyncStatus&) = default;
};

struct SyncStatusInputs {
  std::filesystem::path archive;
  std::optional<std::filesystem::path> game;
  std::optional<std::string> account_key;
  bool sharing = false;
  bool signed_in = false;
  bool busy = false;  // dataChanged, retryRequested or running
};

// The record behind the main window's sharing line. Blocking (the game folder's fingerprint and
// the ledger file).
SyncStatus compute_sightings_sync_status(const SyncStatusInputs& in);

// {"lastGameSave":…,"lastAcceptedUpload":…,"status":…}, nulls included.
base::Value sync_status_value(const SyncStatus& status);

}  // namespace quorvane::sightings
