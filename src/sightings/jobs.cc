/*
 * Runs the collector's blocking file jobs. Each starts with a fresh ledger load, and a load error
 * stops it before any add-on file is touched. Collecting may read the character add-on's
 * databases, then scans kill counters into imports per add-on id, and may rewrite both feedback
 * files. Refreshing does the scan and both writes without any database, and the search job
 * rewrites one file.
 */
#include "sightings/jobs.h"

#include "sightings/discoveries/kill_scan.h"
#include "sightings/feedback.h"
#include "sightings/ledger.h"
#include "wow/layout.h"

namespace quorvane::sightings {
namespace {

constexpr std::string_view ZELVIK_FILE_NAME = "Zelvik.lua";

// Only a boolean true counts; a missing or non-boolean member means real data.
bool is_sample(const base::Value& database) {
  const base::Value* sample = database.get("sample");
  return sample != nullptr && sample->is_bool() && sample->as_bool();
}

KillImports scan_imports(const std::filesystem::path& game, KillCounterStore kills,
                         const std::map<std::string, std::string>& collector_ids) {
  KillCountersByAccount scanned;
  {
    std::lock_guard lock(kills.mutex);
    // The lock covers only the scan that reads and fills the shared cache; import_entry afterwards
    // works on the local copy.
    scanned = scan_kill_counters(game, kills.cache);
  }
  KillImports imports;
  // In account order, so of two accounts carrying one id the later wins.
  for (const auto& [account, id] : collector_ids) {
    if (auto entry = import_entry(scanned, account, id)) {
      imports[std::move(entry->first)] = std::move(entry->second);
    }
  }
  return imports;
}

}  // namespace

std::expected<CollectedSightings, std::string> collect_sightings_task(const CollectInputs& in) {
  auto ledger = load_sightings_ledger(in.archive);
  if (!ledger) return std::unexpected(std::move(ledger.error()));

  const bool gather = in.session_valid && in.delivery_due;
  std::vector<wow::SharedDb> held;  // keeps the databases alive while the reader looks at them
  std::vector<AccountDatabase> databases;
  if (gather) {
    for (const wow::SavedVariablesFile& file :
         wow::saved_variables_files(in.game, ZELVIK_FILE_NAME)) {
      auto database = wow::load_addon_db(in.addon_dbs, file.path);
      // Failed loads, empty results and sample databases are skipped without error, so one bad
      // account does not stop the others.
      if (!database || *database == nullptr || is_sample(**database)) continue;
      databases.push_back({file.account, database->get()});
      held.push_back(std::move(*database));
    }
  }

  GatheredSightings gathered = read_sightings(in.game, ledger->secret, databases, gather);
  CollectedSightings collected{std::move(gathered.streams), std::move(gathered.collections), {}};
  // Worked cases: a valid session with nothing due skips the scan; valid and due scans but writes
  // nothing, since the delivery writes the collector's file later; no session scans and writes
  // both files.
  if (!in.session_valid || in.delivery_due) {
    collected.imports = scan_imports(in.game, in.kills, gathered.collector_ids);
    if (!in.session_valid) {
      write_collector_sync(in.game, *ledger, collected.imports, in.now);
      write_search_sync(in.game, *ledger, in.share, in.now);
    }
  }
  return collected;
}

std::expected<void, std::string> write_search_sync_task(const std::filesystem::path& game,
                                                        const std::filesystem::path& archive,
                                                        bool share, std::uint64_t now) {
  auto ledger = load_sightings_ledger(archive);
  if (!ledger) return std::unexpected(std::move(ledger.error()));
  write_search_sync(game, *ledger, share, now);
  return {};
}

std::expected<void, std::string> refresh_sync_files_task(
    const std::filesystem::path& archive, const std::optional<std::filesystem::path>& game,
    KillCounterStore kills, bool share, std::uint64_t now) {
  // Returning before the ledger load means no archive folder or ledger file is created when there
  // is no game folder.
  if (!game) return {};
  auto ledger = load_sightings_ledger(archive);
  if (!ledger) return std::unexpected(std::move(ledger.error()));
  const GatheredSightings gathered = read_sightings(*game, ledger->secret, {}, false);
  const KillImports imports = scan_imports(*game, kills, gathered.collector_ids);
  write_collector_sync(*game, *ledger, imports, now);
  write_search_sync(*game, *ledger, share, now);
  return {};
}

}  // namespace quorvane::sightings
