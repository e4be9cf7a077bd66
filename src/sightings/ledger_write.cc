/*
 * Serializes a SightingsLedger to compact JSON text and saves it to the archive directory.
 * LedgerWriter appends to a string the caller owns: ledger() writes the top-level members in a
 * fixed order, and private helpers write delivery states, batches and per-stream checkpoint maps
 * using shared key, string and number primitives. The two ledger_text overloads differ only in
 * whether a LedgerTextCache writes the sent streams and sizes the output buffer from the previous
 * result. save_sightings_ledger writes the uncached text to LEDGER_FILE_NAME.
 */
#include <charconv>

#include "base/files.h"
#include "base/json.h"
#include "sightings/ledger.h"
#include "sightings/ledger_cache.h"

namespace quorvane::sightings {

namespace {

// Writes the compact text straight from the ledger's own containers: no document is built in
// between, and the maps are already in key byte order, so nothing is sorted here.
class LedgerWriter {
 public:
  // out_ is held by reference, so the writer must not outlive the string. cache may be null, and
  // then every stream is written in full.
  LedgerWriter(std::string& out, LedgerTextCache* cache) : out_(out), cache_(cache) {}

  void ledger(const SightingsLedger& l) {
    out_ += '{';
    // Only the first member of each object passes first=true. Every later key writes its own
    // leading comma, so objects never end with a trailing one.
    key("secret", true);
    string(l.secret);
    key("sent");
    // Only the top-level sent streams may go through the cache. Each delivery's rejected streams
    // are always written in full by the call without a cache.
    stream_checkpoints(l.sent, cache_);
    key("synced");
    out_ += '{';
    bool first = true;
    // Each nested object keeps its own first flag. The same flag is reset before the known and
    // delivery loops.
    for (const auto& [synced_key, seq] : l.synced) {
      key(synced_key, first);
      first = false;
      number(seq);
    }
    out_ += '}';
    key("wanted");
    out_ += '[';
    for (std::size_t i = 0; i < l.wanted.size(); ++i) {
      if (i > 0) out_ += ',';
      number(l.wanted[i]);
    }
    out_ += ']';
    key("wanted_at");
    number(l.wanted_at);
    key("known");
    out_ += '{';
    first = true;
    for (const auto& [build_locale, known] : l.known) {
      key(build_locale, first);
      first = false;
      // Each known entry becomes a two-element array, for example fetched_at 5 with keys "a" and
      // "b" gives [5,["a","b"]].
      out_ += '[';
      number(known.fetched_at);
      out_ += ",[";
      for (std::size_t i = 0; i < known.keys.size(); ++i) {
        if (i > 0) out_ += ',';
        string(known.keys[i]);
      }
      out_ += "]]";
    }
    out_ += '}';
    key("paused_until");
    number(l.paused_until);
    key("delivery");
    out_ += '{';
    first = true;
    for (const auto& [delivery_key, state] : l.delivery) {
      key(delivery_key, first);
      first = false;
      delivery(state);
    }
    // Closes both the delivery map and the ledger object itself.
    out_ += "}}";
  }

 private:
  void delivery(const Delivery& d) {
    out_ += '{';
    key("pending", true);
    out_ += '{';
    bool first = true;
    for (const auto& [stream_key, queue] : d.pending) {
      key(stream_key, first);
      first = false;
      out_ += '[';
      for (std::size_t i = 0; i < queue.size(); ++i) {
        if (i > 0) out_ += ',';
        batch(queue[i]);
      }
      out_ += ']';
    }
    out_ += '}';
    key("rejected");
    stream_checkpoints(d.rejected);
    key("first_drop");
    out_ += d.first_drop ? "true" : "false";
    key("off_until");
    number(d.off_until);
    key("enough_until");
    number(d.enough_until);
    key("on_until");
    number(d.on_until);
    key("regular_pause");
    number(d.regular_pause);
    key("discovery_pause");
    number(d.discovery_pause);
    key("last_regular");
    string(d.last_regular);
    key("last_discovery");
    string(d.last_discovery);
    key("last_accepted");
    // An absent last_accepted is written as null rather than left out, so every delivery object
    // carries the same set of keys.
    if (d.last_accepted) {
      number(*d.last_accepted);
    } else {
      out_ += "null";
    }
    key("status");
    string(d.status);
    out_ += '}';
  }

  void batch(const Batch& b) {
    out_ += '{';
    key("body", true);
    base::append_json(out_, b.body);
    key("checkpoints");
    out_ += '[';
    for (std::size_t i = 0; i < b.checkpoints.size(); ++i) {
      if (i > 0) out_ += ',';
      // Each checkpoint pair becomes a [name,value] array, keeping the batch's own order rather
      // than a key order.
      out_ += '[';
      string(b.checkpoints[i].first);
      out_ += ',';
      base::append_json(out_, b.checkpoints[i].second);
      out_ += ']';
    }
    out_ += ']';
    key("created");
    number(b.created);
    out_ += '}';
  }

  void stream_checkpoints(const std::map<std::string, Checkpoints, std::less<>>& streams,
                          LedgerTextCache* cache = nullptr) {
    out_ += '{';
    bool first = true;
    for (const auto& [stream_key, checkpoints] : streams) {
      key(stream_key, first);
      first = false;
      // The key and colon are already written, and the cache appends the whole checkpoint object
      // for this stream.
      if (cache != nullptr) {
        cache->append_sent_stream(out_, stream_key, checkpoints);
        continue;
      }
      out_ += '{';
      bool first_record = true;
      for (const auto& [record_key, checkpoint] : checkpoints) {
        key(record_key, first_record);
        first_record = false;
        base::append_json(out_, checkpoint);
      }
      out_ += '}';
    }
    out_ += '}';
  }

  void key(std::string_view name, bool first = false) {
    if (!first) out_ += ',';
    base::append_json_string(out_, name);
    out_ += ':';
  }

  void string(std::string_view s) { base::append_json_string(out_, s); }

  template <typename Int>
  void number(Int n) {
    // 24 bytes hold the decimal text of any 64-bit integer, which is at most 20 characters with
    // its sign.
    char buf[24];
    auto result = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, result.ptr);
  }

  std::string& out_;
  LedgerTextCache* cache_;
};

}  // namespace

std::string ledger_text(const SightingsLedger& ledger) {
  std::string out;
  LedgerWriter(out, nullptr).ledger(ledger);
  return out;
}

std::string ledger_text(const SightingsLedger& ledger, LedgerTextCache& cache) {
  std::string out;
  // Reserves the previous size plus an eighth, for example 8000 gives 9000. A last_size of 0
  // reserves nothing.
  out.reserve(cache.last_size + cache.last_size / 8);
  LedgerWriter(out, &cache).ledger(ledger);
  // Recorded so the next call on this cache can reserve enough.
  cache.last_size = out.size();
  return out;
}

std::expected<void, std::string> save_sightings_ledger(const std::filesystem::path& archive_dir,
                                                       const SightingsLedger& ledger) {
  // Saving always uses the overload without a cache.
  return base::write_file_atomic(archive_dir / LEDGER_FILE_NAME, ledger_text(ledger));
}

}  // namespace quorvane::sightings
