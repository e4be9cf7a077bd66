#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/value.h"

// The sightings ledger, `sightings-sent.json` in the data folder's `archive` folder: the
// collector's memory between runs. Every map below is ordered by key bytes and written in that
// order; lists keep their order.
namespace quorvane::sightings {

inline constexpr std::string_view LEDGER_FILE_NAME = "sightings-sent.json";

// Record key -> checkpoint value (any JSON value) of one stream.
using Checkpoints = std::map<std::string, base::Value, std::less<>>;

// A request body waiting for the site, with the checkpoints that become `sent` entries once the
// site accepts it (a list of pairs, in the order they were made).
struct Batch {
  base::Value body;
  std::vector<std::pair<std::string, base::Value>> checkpoints;
  std::uint64_t created = 0;  // 0 for batches written before the member existed
  friend bool operator==(const Batch&, const Batch&) = default;
};

// One delivery state per game folder and site account, under "<install key>/<account key>".
struct Delivery {
  std::map<std::string, std::vector<Batch>, std::less<>> pending;  // stream key -> queue
  std::map<std::string, Checkpoints, std::less<>> rejected;        // stream key -> fingerprints
  bool first_drop = false;
  std::uint64_t off_until = 0;
  std::uint64_t enough_until = 0;
  std::uint64_t on_until = 0;
  std::uint64_t regular_pause = 0;
  std::uint64_t discovery_pause = 0;
  std::string last_regular;
  std::string last_discovery;
  std::optional<std::uint64_t> last_accepted;
  std::string status;
  friend bool operator==(const Delivery&, const Delivery&) = default;
};

// The record keys the site already knows for one client build and locale.
struct KnownRecords {
  std::uint64_t fetched_at = 0;
  std::vector<std::string> keys;
  friend bool operator==(const KnownRecords&, const KnownRecords&) = default;
};

struct SightingsLedger {
  std::string secret;
  std::map<std::string, Checkpoints, std::less<>> sent;      // stream key -> checkpoints
  std::map<std::string, std::uint64_t, std::less<>> synced;  // "<install key>:<add-on id>" -> seq
  std::vector<std::int64_t> wanted;
  std::uint64_t wanted_at = 0;
  std::map<std::string, KnownRecords, std::less<>> known;  // "<build>:<locale>" -> keys
  std::uint64_t paused_until = 0;
  std::map<std::string, Delivery, std::less<>> delivery;  // delivery key -> state
  friend bool operator==(const SightingsLedger&, const SightingsLedger&) = default;
};

// Loads the ledger of `archive_dir`, for jobs that hold the run lock.
//
// - No file: a ledger of defaults with a fresh secret, saved at once.
// - A file read and parsed strictly (a key given twice, a member of the wrong type, a batch
//   without `body` or `checkpoints`, text after the document all fail; unknown members are
//   ignored; nesting up to 512 levels, so a record copied from saved game data, which the Lua
//   reader allows 200 levels, still reads back inside the ledger's own levels).
// - A secret that is not 32 to 64 lower-case hexadecimal digits is replaced by a fresh one and
//   the ledger saved at once; a failure of that save is the load's error.
//
// A file that cannot be read or parsed is the error, and is never written, moved or replaced:
// it may hold what the player collected, so only a person may decide to throw it away. Blocking.
std::expected<SightingsLedger, std::string> load_sightings_ledger(
    const std::filesystem::path& archive_dir);

// The same reading without ever writing, for readers that do not hold the run lock (the sync
// status): no file gives the defaults with an empty secret, and the secret is kept as found.
std::expected<SightingsLedger, std::string> read_sightings_ledger(
    const std::filesystem::path& archive_dir);

// The delivery state under `delivery_key`, for readers that neither hold the run lock nor need
// the rest: the file is opened like every file other hands can place (no final link, no FIFO,
// bounded) and never written. None when there is no file or no such state. The whole file is
// checked as `load_sightings_ledger` checks it, in one pass that builds nothing of `sent` or
// `known` and keeps no other delivery state; a file the loader would refuse is the error.
std::expected<std::optional<Delivery>, std::string> read_ledger_delivery(
    const std::filesystem::path& archive_dir, std::string_view delivery_key);
// The same over the file's text.
std::expected<std::optional<Delivery>, std::string> find_ledger_delivery(
    std::string_view text, std::string_view delivery_key);

// Replaces the ledger file with `ledger`'s compact text, through `base::write_file_atomic`
// (staged in `sightings-sent.tmp`).
//
// What is guaranteed: a reader sees the whole old file or the whole new one, and after a crash at
// any point the file still holds one of the two. The text is written straight from the ledger's
// maps in one pass into one buffer, members in their fixed order, no white space.
// What is not: two writers are not ordered; every caller holds the run lock.
// Why it may be slow: the ledger can reach tens of megabytes and the write waits for the disk.
std::expected<void, std::string> save_sightings_ledger(const std::filesystem::path& archive_dir,
                                                       const SightingsLedger& ledger);

// The file's text (for the save and for tests).
std::string ledger_text(const SightingsLedger& ledger);
// Strict reading of the file's text; the ledger's secret is kept as found.
std::expected<SightingsLedger, std::string> parse_ledger_text(std::string_view text);

// True for 32 to 64 lower-case hexadecimal digits.
bool valid_ledger_secret(std::string_view secret);
// A fresh random 128-bit secret: 32 lower-case hexadecimal digits.
std::string new_ledger_secret();

}  // namespace quorvane::sightings
