/*
 * Keeps, per sent stream, the ledger's JSON text for that stream's checkpoints, so a save can
 * reuse it instead of serialising every record again. Callers report changed records or whole
 * changed streams. append_sent_stream then splices fresh entries into the kept text, and rebuilds
 * it when a stream is stale or its count disagrees. Saving runs an optional process-wide check on
 * the final text before the atomic write.
 */
#include "sightings/ledger_cache.h"

#include <algorithm>
#include <utility>

#include "base/files.h"
#include "base/json.h"

namespace quorvane::sightings {

namespace {

// A function-local static, so the check exists before first use; set_ledger_text_check replaces
// it, and an empty check is skipped.
LedgerTextCheck& text_check() {
  static LedgerTextCheck check;
  return check;
}

// Every entry ends with a comma, and ends holds the offset just past it; the last comma is dropped
// when the object is closed.
void append_entry(std::string& out, const std::string& key, const base::Value& checkpoint) {
  base::append_json_string(out, key);
  out += ':';
  base::append_json(out, checkpoint);
  out += ',';
}

}  // namespace

void LedgerTextCache::sent_changed(std::string_view stream, std::string_view record) {
  auto found = streams_.find(stream);
  // Unknown streams are built whole on first append, and stale ones will be rebuilt, so neither
  // needs the record.
  if (found == streams_.end() || found->second.stale) return;
  found->second.changed.emplace_back(record);
}

void LedgerTextCache::sent_stream_changed(std::string_view stream) {
  auto found = streams_.find(stream);
  if (found == streams_.end()) return;
  found->second.stale = true;
  found->second.changed.clear();
}

void LedgerTextCache::rebuild(StreamText& kept, const Checkpoints& checkpoints) {
  kept.text.clear();
  kept.keys.clear();
  kept.ends.clear();
  kept.changed.clear();
  kept.keys.reserve(checkpoints.size());
  kept.ends.reserve(checkpoints.size());
  for (const auto& [key, checkpoint] : checkpoints) {
    append_entry(kept.text, key, checkpoint);
    kept.keys.push_back(key);
    kept.ends.push_back(kept.text.size());
  }
  kept.stale = false;
}

// One pass over the kept text: the runs between changed records are copied whole, each changed
// record is looked up in the ledger and written fresh (or left out when it is gone).
void LedgerTextCache::merge(StreamText& kept, const Checkpoints& checkpoints) {
  std::vector<std::string> changed = std::move(kept.changed);
  kept.changed.clear();
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());

  StreamText next;
  next.text.reserve(kept.text.size() + changed.size() * 64);
  next.keys.reserve(checkpoints.size());
  next.ends.reserve(checkpoints.size());
  std::size_t cursor = 0;  // the first kept record not yet copied or dropped
  // Copies kept records [cursor, upto) in one append; shift moves their end offsets into the new
  // text. Example: ends 6, 12, 18 with b rewritten to 8 bytes gives a at 6, b at 14 and c at 20
  // (shift 2).
  auto copy_kept = [&](std::size_t upto) {
    if (upto == cursor) return;
    const std::size_t from = cursor == 0 ? 0 : kept.ends[cursor - 1];
    const std::size_t shift = next.text.size() - from;
    next.text.append(kept.text, from, kept.ends[upto - 1] - from);
    for (std::size_t i = cursor; i < upto; ++i) {
      next.keys.push_back(std::move(kept.keys[i]));
      next.ends.push_back(kept.ends[i] + shift);
    }
    cursor = upto;
  };
  for (std::string& key : changed) {
    // changed is sorted in the map's key order, so the search can start at cursor and the walk
    // only moves forward.
    const auto at = std::lower_bound(kept.keys.begin() + static_cast<std::ptrdiff_t>(cursor),
                                     kept.keys.end(), key);
    copy_kept(static_cast<std::size_t>(at - kept.keys.begin()));
    // Skips the old text of a rewritten or removed key; a new key has no old entry and is simply
    // inserted here.
    if (cursor < kept.keys.size() && kept.keys[cursor] == key) ++cursor;
    auto found = checkpoints.find(key);
    if (found == checkpoints.end()) continue;
    append_entry(next.text, found->first, found->second);
    next.keys.push_back(std::move(key));
    next.ends.push_back(next.text.size());
  }
  copy_kept(kept.keys.size());
  next.stale = false;
  kept = std::move(next);
}

void LedgerTextCache::append_sent_stream(std::string& out, std::string_view stream,
                                         const Checkpoints& checkpoints) {
  auto found = streams_.find(stream);
  if (found == streams_.end()) found = streams_.emplace(std::string(stream), StreamText{}).first;
  StreamText& kept = found->second;
  if (!kept.stale && !kept.changed.empty()) merge(kept, checkpoints);
  // A change that was not told shows at least in the count.
  if (kept.stale || kept.keys.size() != checkpoints.size()) rebuild(kept, checkpoints);
  out += '{';
  if (!kept.text.empty()) out.append(kept.text, 0, kept.text.size() - 1);
  out += '}';
}

std::expected<void, std::string> save_sightings_ledger(const std::filesystem::path& archive_dir,
                                                       const SightingsLedger& ledger,
                                                       LedgerTextCache& cache) {
  const std::string text = ledger_text(ledger, cache);
  if (const LedgerTextCheck& check = text_check()) check(ledger, text);
  return base::write_file_atomic(archive_dir / LEDGER_FILE_NAME, text);
}

void set_ledger_text_check(LedgerTextCheck check) {
  text_check() = std::move(check);
}

}  // namespace quorvane::sightings
