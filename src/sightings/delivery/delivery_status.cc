#include "sightings/delivery/delivery_status.h"

#include <utility>

#include "sightings/install_key.h"
#include "sightings/ledger.h"
#include "wow/fingerprint.h"

namespace quorvane::sightings {

namespace {

// The words a delivery run may leave that still mean the game has not given anything to send.
bool nothing_to_send_yet(const std::optional<std::string>& stored) {
  return !stored || *stored == "idle" || *stored == "discoveries";
}

base::Value optional_secs(const std::optional<std::uint64_t>& secs) {
  return secs ? base::Value(*secs) : base::Value();
}

}  // namespace

DeliveryStatus delivery_status(const std::filesystem::path& archive,
                               const std::optional<std::filesystem::path>& game,
                               std::string_view account_key) {
  std::optional<std::string> folder;
  if (game) folder = game->native();
  const std::string key = install_key(folder) + "/" + std::string(account_key);
  // Read without the run lock: the atomic writer lets this see the old file or the new one whole.
  // Only the loader may replace a damaged file or its secret, so nothing here ever writes.
  auto found = read_ledger_delivery(archive, key);
  if (!found) return DeliveryStatus{std::nullopt, "retry"};
  if (!*found) return DeliveryStatus{};
  // A state that never got a word (the member is optional) has no status to pass on.
  std::optional<std::string> status;
  if (!(*found)->status.empty()) status = std::move((*found)->status);
  return DeliveryStatus{(*found)->last_accepted, std::move(status)};
}

SyncStatus compute_sightings_sync_status(const SyncStatusInputs& in) {
  SyncStatus out;
  if (in.game) {
    const wow::WowDataFingerprint fingerprint = wow::wow_data_fingerprint(*in.game);
    if (fingerprint.found) out.last_game_save = fingerprint.newest_save;
  }
  std::optional<std::string> stored;
  if (in.account_key && in.signed_in) {
    DeliveryStatus delivery = delivery_status(in.archive, in.game, *in.account_key);
    out.last_accepted_upload = delivery.last_accepted;
    stored = std::move(delivery.status);
  }
  if (!in.sharing) {
    out.status = "off";
  } else if (!in.signed_in) {
    out.status = "signedOut";
  } else if (!out.last_game_save && nothing_to_send_yet(stored)) {
    out.status = "waiting";
  } else if (in.busy) {
    out.status = "pending";
  } else if (stored) {
    out.status = std::move(*stored);
  } else {
    out.status = "pending";
  }
  return out;
}

base::Value sync_status_value(const SyncStatus& status) {
  base::Map map;
  map.append("lastGameSave", optional_secs(status.last_game_save));
  map.append("lastAcceptedUpload", optional_secs(status.last_accepted_upload));
  map.append("status", base::Value(status.status));
  return base::Value(std::move(map));
}

}  // namespace quorvane::sightings
