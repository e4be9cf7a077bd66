#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sightings/ledger.h"

// The ledger's text kept between the saves of one delivery run, so that a save costs about what
// changed since the previous one: the run saves after every batch it makes and every batch the
// site answers, and almost all of the file is the `sent` checkpoints, which only grow by the
// batch just settled.
namespace quorvane::sightings {

// What is kept: for each stream of `sent`, the text of its checkpoints and their keys in order.
// The owner tells of every change it makes to `sent` after the first save with this cache;
// a save then writes fresh only the records named, and copies the rest.
//
// What is guaranteed: `ledger_text(ledger, cache)` is byte for byte `ledger_text(ledger)` as long
// as every change to `sent` since the cache's previous text was told. A stream whose record
// count no longer matches its kept text is written fresh. Everything but `sent` is written fresh
// at every save.
class LedgerTextCache {
 public:
  // The checkpoint of `record` in `sent[stream]` was set, replaced or erased.
  void sent_changed(std::string_view stream, std::string_view record);
  // Anything of `sent[stream]` may have changed (the stream renamed, erased or replaced).
  void sent_stream_changed(std::string_view stream);

  // Appends the text of `sent[stream]` (`checkpoints`, braces included), bringing the kept text
  // up to date.
  void append_sent_stream(std::string& out, std::string_view stream,
                          const Checkpoints& checkpoints);

  // The size of the previous text, to reserve the next one.
  std::size_t last_size = 0;

 private:
  struct StreamText {
    std::string text;                 // `"key":value,` for each record, in key order
    std::vector<std::string> keys;    // the records' keys, in the same order
    std::vector<std::size_t> ends;    // where each record's text ends
    std::vector<std::string> changed; // records told changed since the text was made
    bool stale = true;                // the whole text must be made afresh
  };
  static void rebuild(StreamText& kept, const Checkpoints& checkpoints);
  static void merge(StreamText& kept, const Checkpoints& checkpoints);

  std::map<std::string, StreamText, std::less<>> streams_;
};

// The file's text through `cache`; equal to `ledger_text(ledger)`.
std::string ledger_text(const SightingsLedger& ledger, LedgerTextCache& cache);
// `save_sightings_ledger` with the text made through `cache`.
std::expected<void, std::string> save_sightings_ledger(const std::filesystem::path& archive_dir,
                                                       const SightingsLedger& ledger,
                                                       LedgerTextCache& cache);

// For tests: a function given each ledger and the text made for it through a cache, before it is
// written. Never set outside tests. Not thread-safe: set it while no save runs.
using LedgerTextCheck = std::function<void(const SightingsLedger&, const std::string&)>;
void set_ledger_text_check(LedgerTextCheck check);

}  // namespace quorvane::sightings
