#include "wow/addon_db.h"

#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "archive/archive.h"
#include "base/diagnostic_line.h"
#include "base/escape_controls.h"
#include "base/file_buffer.h"
#include "base/files.h"
#include "base/gzip.h"
#include "base/json.h"
#include "base/keyed_mutex.h"
#include "base/os_error.h"
#include "base/utf8.h"
#include "luasv/luasv.h"
#include "wow/layout.h"

namespace quorvane::wow {

using base::os_error;

struct AddonDbFlight {
  base::FileStamp stamp;  // the state of the file the loading caller found
  std::shared_future<std::expected<CachedAddonDb, std::string>> result;
};

namespace {

namespace fs = std::filesystem;

// Saved data runs to a few megabytes; the cap only keeps a runaway file from exhausting memory.
constexpr std::size_t MAX_SAVED_VARIABLES_BYTES = std::size_t{512} << 20;

// Pieces of snapshot text handed to the compressor at a time.
constexpr std::size_t SNAPSHOT_PIECE_BYTES = 256 * 1024;

std::expected<base::FileStamp, std::string> stamp_of(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(os_error(errno));
  return base::FileStamp{
      .mtime_secs = info.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(info.st_mtim.tv_sec) : 0,
      .size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0,
  };
}

// Deep equality of JSON values where an object's member order does not matter: a snapshot read
// back keeps the order it was written in, which need not be the loader's.
bool json_equal(const base::Value& a, const base::Value& b) {
  if (a.kind() != b.kind()) return false;
  if (a.is_list()) {
    const base::List& x = a.as_list();
    const base::List& y = b.as_list();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!json_equal(x[i], y[i])) return false;
    }
    return true;
  }
  if (a.is_map()) {
    const base::Map& x = a.as_map();
    const base::Map& y = b.as_map();
    if (x.size() != y.size()) return false;
    for (const auto& [key, value] : x) {
      const base::Value* other = y.find(key);
      if (other == nullptr || !json_equal(value, *other)) return false;
    }
    return true;
  }
  return a == b;
}

// A snapshot unpacked on a thread of its own, a few pieces ahead of its reader, so that the
// comparison below unpacks the old text while it writes the new one instead of in turn. Without a
// thread to spare it unpacks in place. The answers are those of `GunzipStream::next`, each view
// lasting until the next call; after the end or an error the same answer is repeated.
class UnpackAhead {
 public:
  explicit UnpackAhead(std::string_view gz) : stream_(gz) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      in_place_ = true;
    }
  }
  UnpackAhead(const UnpackAhead&) = delete;
  UnpackAhead& operator=(const UnpackAhead&) = delete;
  ~UnpackAhead() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  std::expected<std::string_view, std::string> next() {
    if (!ended_) {
      if (in_place_) {
        current_ = unpack();
      } else {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !ready_.empty(); });
        current_ = std::move(ready_.front());
        ready_.pop_front();
        lock.unlock();
        changed_.notify_all();
      }
      ended_ = !current_ || current_->empty();
    }
    if (!current_) return std::unexpected(current_.error());
    return std::string_view(*current_);
  }

 private:
  static constexpr std::size_t AHEAD = 4;  // pieces unpacked and not yet read, at most

  std::expected<std::string, std::string> unpack() {
    try {
      auto piece = stream_.next();
      if (!piece) return std::unexpected(std::move(piece.error()));
      return std::string(*piece);
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  }

  void run() {
    for (bool last = false; !last;) {
      auto piece = unpack();
      last = !piece || piece->empty();
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopped_ || ready_.size() < AHEAD; });
      if (stopped_) return;
      ready_.push_back(std::move(piece));
      lock.unlock();
      changed_.notify_all();
    }
  }

  base::GunzipStream stream_;  // used by the thread alone while there is one
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::expected<std::string, std::string>> ready_;
  bool stopped_ = false;
  bool in_place_ = false;
  bool ended_ = false;
  std::expected<std::string, std::string> current_;
  std::thread thread_;
};

// Whether the newest snapshot already holds the data being archived, decided while the data's
// text is written. Snapshots are written canonically, so the same data gives the same text, and
// the comparison needs neither the old text nor its tree in memory: the old text is unpacked a
// piece at a time and matched against the new one. A snapshot laid out in any other way is
// Undecided and is then compared value by value; an unreadable one counts as different.
class SnapshotComparison {
 public:
  enum class Verdict { Same, Different, Undecided };

  explicit SnapshotComparison(const std::optional<fs::path>& newest) {
    if (!newest) return;
    auto bytes = base::read_file(*newest, MAX_SNAPSHOT_BYTES);
    if (!bytes) return;
    compressed_ = std::move(*bytes);
    stream_.emplace(compressed_);
    state_ = read_head() ? State::Comparing : State::Undecided;
  }

  // Whether the text so far matches the newest snapshot's, which may then still hold the data.
  bool comparing() const { return state_ == State::Comparing; }

  // The next piece of the database's canonical text.
  void feed(std::string_view text) {
    const std::size_t size = text.size();
    while (!text.empty() && state_ == State::Comparing) {
      if (rest_.empty() && !pull()) return;
      const std::size_t n = std::min(text.size(), rest_.size());
      if (std::memcmp(text.data(), rest_.data(), n) != 0) {
        state_ = State::Different;
        return;
      }
      text.remove_prefix(n);
      rest_.remove_prefix(n);
    }
    if (state_ == State::Comparing) matched_ += size;
  }

  // Hands `sink` the text fed so far while it still matched: the same bytes, unpacked again from
  // the newest snapshot, where they follow its head. Only pieces that matched whole count.
  bool replay_matched(const std::function<void(std::string_view)>& sink) const {
    base::GunzipStream again(compressed_);
    std::size_t skip = data_start_;
    std::size_t left = matched_;
    while (left > 0) {
      auto piece = again.next();
      if (!piece || piece->empty()) return false;
      std::string_view text = *piece;
      const std::size_t skipped = std::min(skip, text.size());
      text.remove_prefix(skipped);
      skip -= skipped;
      const std::size_t n = std::min(left, text.size());
      if (n > 0) sink(text.substr(0, n));
      left -= n;
    }
    return true;
  }

  // After the whole text: the snapshot is the same when it ends with the closing brace of its
  // record.
  Verdict finish() {
    if (state_ == State::Comparing) {
      if (rest_.empty() && !pull()) return Verdict::Different;
      if (rest_ != "}") {
        state_ = State::Undecided;  // more members follow: the values decide
      } else {
        auto end = stream_->next();
        state_ = !end ? State::Different : end->empty() ? State::Same : State::Undecided;
      }
    }
    switch (state_) {
      case State::Same:
        return Verdict::Same;
      case State::Undecided:
        return Verdict::Undecided;
      default:
        return Verdict::Different;
    }
  }

 private:
  enum class State { Comparing, Same, Different, Undecided };
  static constexpr std::size_t MAX_SNAPSHOT_BYTES = std::size_t{1} << 30;
  static constexpr std::size_t MAX_HEAD_BYTES = 64 * 1024;

  // The next piece of the old text; false (and different) at its end or on damage.
  bool pull() {
    auto piece = stream_->next();
    if (!piece || piece->empty()) {
      state_ = State::Different;
      return false;
    }
    rest_ = *piece;
    return true;
  }

  // The record's opening as this program writes it: {"account":"…","savedAt":N,"zelvikDB":
  // (a quote inside the name is escaped, so the last member's name cannot occur in it).
  bool read_head() {
    static constexpr std::string_view LAST = ",\"zelvikDB\":";
    while (head_.find(LAST) == std::string::npos) {
      if (head_.size() >= MAX_HEAD_BYTES) return false;
      auto piece = stream_->next();
      if (!piece || piece->empty()) return false;
      head_ += *piece;
    }
    std::string_view text = head_;
    auto take = [&](std::string_view literal) {
      if (!text.starts_with(literal)) return false;
      text.remove_prefix(literal.size());
      return true;
    };
    if (!take("{\"account\":\"")) return false;
    std::size_t i = 0;
    while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
    if (i >= text.size()) return false;
    text.remove_prefix(i + 1);
    if (!take(",\"savedAt\":")) return false;
    const std::size_t digits = text.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos) return false;
    text.remove_prefix(digits);
    if (!take(LAST)) return false;
    rest_ = text;
    data_start_ = head_.size() - rest_.size();
    return true;
  }

  State state_ = State::Different;
  std::string compressed_;
  std::optional<UnpackAhead> stream_;
  std::string head_;
  std::string_view rest_;
  std::size_t data_start_ = 0;  // bytes of the unpacked snapshot before its data
  std::size_t matched_ = 0;     // bytes of the new text in pieces that matched whole
};

// Snapshot writers of one account folder take turns, so that "compare with the newest snapshot,
// then write today's" is one step: two loads of the same account never interleave there. Entries
// live only while someone holds them.
base::KeyedMutexes& account_locks() {
  static base::KeyedMutexes table;
  return table;
}

// The game account that holds <account>/SavedVariables/<file>; none for a path too short to
// name one.
std::optional<std::string> account_of(const fs::path& file) {
  const fs::path account = file.parent_path().parent_path().filename();
  if (account.empty() || account == "." || account == "..") return std::nullopt;
  return base::decode_utf8_lossy(account.native());
}

// Keeps today's snapshot of an account's database, unless the newest snapshot already holds
// the same data. Failures are reported and otherwise ignored: the load has succeeded.
void archive_snapshot(const fs::path& archive_root, runtime::Clock& clock, const fs::path& file,
                      const base::Value& database) {
  if (!database.is_map()) return;
  // The add-on's sample data is not the player's and is never archived.
  if (const base::Value* sample = database.get("sample");
      sample != nullptr && sample->is_bool() && sample->as_bool()) {
    return;
  }
  const std::optional<std::string> account = account_of(file);
  if (!account) return;

  const std::uint64_t now = clock.now_unix_secs();
  const fs::path folder = archive_root / archive::sanitize_folder_name(*account);
  base::KeyedMutexes::Guard guard(account_locks(), folder.lexically_normal().string());

  const std::vector<archive::ArchiveDay> days = archive::list_archive_days(folder);
  std::optional<fs::path> newest;
  if (!days.empty()) newest = days.back().file;

  // {"account":…,"savedAt":…,"zelvikDB":…}, written out directly rather than through a copy of
  // the database; canonical so that every object's members are in ascending key order. The text
  // is compared with the newest snapshot as it is written, and goes to the compressor in pieces,
  // so neither text is ever held whole. While it still matches, nothing is compressed: a load that
  // the newest snapshot already holds costs no compression, and once the text differs, the part
  // that matched is unpacked again from the snapshot for the compressor.
  SnapshotComparison comparison(newest);
  base::GzipStream gzip;
  std::string head = "{\"account\":";
  base::append_json_string(head, *account);
  head += ",\"savedAt\":" + std::to_string(now) + ",\"zelvikDB\":";
  gzip.write(head);
  bool compressing = !comparison.comparing();
  bool replayed = true;
  auto write = [&](std::string_view piece) { gzip.write(piece); };
  auto start_compressing = [&] {
    compressing = true;
    replayed = comparison.replay_matched(write);
  };
  base::write_json_canonical(database, SNAPSHOT_PIECE_BYTES, [&](std::string_view piece) {
    if (!compressing) {
      comparison.feed(piece);
      if (comparison.comparing()) return;
      start_compressing();
    }
    gzip.write(piece);
  });
  switch (comparison.finish()) {
    case SnapshotComparison::Verdict::Same:
      return;
    case SnapshotComparison::Verdict::Undecided:
      if (auto saved = archive::read_json_gz(*newest)) {
        const base::Value* data = saved->get("zelvikDB");
        if (data != nullptr && json_equal(*data, database)) return;
      }
      break;
    case SnapshotComparison::Verdict::Different:
      break;
  }
  if (!compressing) start_compressing();
  if (!replayed) {
    // Cannot happen: the same bytes were unpacked once already.
    base::write_diagnostic_line("archive " + base::escape_controls(*account) +
                                ": the newest snapshot could not be unpacked again");
    return;
  }
  gzip.write("}");
  auto compressed = gzip.finish();
  if (!compressed) {
    base::write_diagnostic_line("archive " + base::escape_controls(*account) + ": " +
                                compressed.error());
    return;
  }
  const fs::path target = folder / (archive::day_name(now) + ".json.gz");
  if (auto written = base::write_file_atomic(target, *compressed); !written) {
    base::write_diagnostic_line("archive " + base::escape_controls(*account) + ": " +
                                written.error());
  }
}

using LoadResult = std::expected<CachedAddonDb, std::string>;

// A database read from a file together with the store of what is derived from it, in one
// allocation: a share of either keeps both.
struct LoadedDatabase {
  explicit LoadedDatabase(base::Value database) : value(std::move(database)) {}
  base::Value value;
  DerivedValues derived;
};

// The file's `ZelvikDB` (null when it has none), or the sentence, with the reason on standard
// error.
std::expected<base::Value, std::string> read_database(const AddonDbCache& cache,
                                                      const fs::path& path) {
  auto bytes = base::read_file_buffer(path, MAX_SAVED_VARIABLES_BYTES, base::FinalLink::Follow);
  if (!bytes) {
    base::write_diagnostic_line(base::escape_controls(path.string()) + ": " + bytes.error());
    return std::unexpected(std::string(ZELVIK_DATA_UNREADABLE));
  }
  if (cache.after_read) cache.after_read(path);
  // The reader owns the bytes and gives read pages back as it goes, so the file and the tree it
  // becomes are not both held at full size.
  auto document = luasv::parse_saved_variables_consuming(std::move(*bytes));
  if (!document) {
    base::write_diagnostic_line(base::escape_controls(path.string()) + ": " + document.error());
    return std::unexpected(std::string(ZELVIK_DATA_UNREADABLE));
  }
  base::Value* global = document->find("ZelvikDB");
  base::Value database = global ? std::move(*global) : base::Value();
  document->clear();
  return database;
}

// Takes a finished load out of the table of loads under way; the caller holds the lock.
void end_flight(AddonDbCache& cache, const fs::path& path,
                const std::shared_ptr<AddonDbFlight>& flight) {
  auto it = cache.flights.find(path);
  if (it != cache.flights.end() && it->second == flight) cache.flights.erase(it);
}

LoadResult load_entry(AddonDbCache& cache, const fs::path& path) {
  auto stamp = stamp_of(path);
  if (!stamp) return std::unexpected(std::move(stamp.error()));

  std::promise<LoadResult> promise;
  std::shared_ptr<AddonDbFlight> flight;
  for (;;) {
    std::shared_future<LoadResult> running;
    bool same_state = false;
    {
      std::lock_guard lock(cache.mutex);
      auto it = cache.entries.find(path);
      if (it != cache.entries.end() && it->second.mtime_secs == stamp->mtime_secs &&
          it->second.size == stamp->size) {
        return it->second;
      }
      auto under_way = cache.flights.find(path);
      if (under_way == cache.flights.end()) {
        flight = std::make_shared<AddonDbFlight>(*stamp, promise.get_future().share());
        cache.flights.emplace(path, flight);
        break;
      }
      running = under_way->second->result;
      same_state = under_way->second->stamp == *stamp;
    }
    // A load of the state this caller found is its answer, error or exception included. A load
    // of another state is waited out, and then the entry it left decides.
    if (same_state) return running.get();
    running.wait();
  }

  // Read and parse with the cache unlocked: other files and other callers go on meanwhile. The
  // flight ends on every way out, so nobody waits for it forever.
  LoadResult result;
  std::optional<fs::path> archive_root;
  try {
    auto database = read_database(cache, path);
    std::shared_ptr<LoadedDatabase> loaded;
    if (database) loaded = std::make_shared<LoadedDatabase>(std::move(*database));
    std::lock_guard lock(cache.mutex);
    if (loaded) {
      CachedAddonDb entry{.mtime_secs = stamp->mtime_secs,
                          .size = stamp->size,
                          .database = SharedDb(loaded, &loaded->value),
                          .generation = ++cache.last_generation,
                          .derived = std::shared_ptr<DerivedValues>(loaded, &loaded->derived)};
      cache.entries.insert_or_assign(path, entry);
      archive_root = cache.archive_root();
      result = std::move(entry);
    } else {
      result = std::unexpected(std::move(database.error()));
    }
    end_flight(cache, path, flight);
  } catch (...) {
    {
      std::lock_guard lock(cache.mutex);
      end_flight(cache, path, flight);
    }
    promise.set_exception(std::current_exception());
    throw;
  }
  promise.set_value(result);

  if (result && archive_root) {
    archive_snapshot(*archive_root, cache.clock(), path, *result->database);
  }
  return result;
}

}  // namespace

std::expected<SharedDb, std::string> load_addon_db(AddonDbCache& cache, const fs::path& path) {
  auto entry = load_entry(cache, path);
  if (!entry) return std::unexpected(std::move(entry.error()));
  return std::move(entry->database);
}

LoadedAddonDbs load_addon_dbs(AddonDbCache& cache, const fs::path& game) {
  LoadedAddonDbs out;
  for (const SavedVariablesFile& file : saved_variables_files(game, "Zelvik.lua")) {
    const std::uint64_t mtime = base::file_stamp(file.path).value_or(base::FileStamp{}).mtime_secs;
    auto loaded = load_entry(cache, file.path);
    if (loaded) {
      out.databases.emplace_back(std::move(loaded->database), mtime, loaded->generation,
                                 std::move(loaded->derived));
    } else {
      out.last_error = std::move(loaded.error());
    }
  }
  return out;
}

}  // namespace quorvane::wow
