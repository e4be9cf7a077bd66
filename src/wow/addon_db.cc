#include "wow/addon_db.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "archive/archive.h"
#include "base/file_buffer.h"
#include "base/files.h"
#include "base/gzip.h"
#include "base/json.h"
#include "base/keyed_mutex.h"
#include "base/utf8.h"
#include "luasv/luasv.h"
#include "wow/layout.h"

namespace quorvane::wow {
namespace {

namespace fs = std::filesystem;

// Saved data runs to a few megabytes; the cap only keeps a runaway file from exhausting memory.
constexpr std::size_t MAX_SAVED_VARIABLES_BYTES = std::size_t{512} << 20;

// Pieces of snapshot text handed to the compressor at a time.
constexpr std::size_t SNAPSHOT_PIECE_BYTES = 256 * 1024;

std::string os_error(int code) {
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

// One whole line, so that lines of parallel loads don't interleave.
void print_line(const std::string& line) {
  const std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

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
  if (!days.empty()) {
    auto newest = archive::read_json_gz(days.back().file);
    if (newest) {
      const base::Value* saved = newest->get("zelvikDB");
      if (saved != nullptr && json_equal(*saved, database)) return;
    }
  }

  // {"account":…,"savedAt":…,"zelvikDB":…}, written out directly rather than through a copy of
  // the database; canonical so that every object's members are in ascending key order. The text
  // goes to the compressor in pieces as it is written, so the whole text is never held at once.
  base::GzipStream gzip;
  std::string head = "{\"account\":";
  base::append_json_string(head, *account);
  head += ",\"savedAt\":" + std::to_string(now) + ",\"zelvikDB\":";
  gzip.write(head);
  base::write_json_canonical(database, SNAPSHOT_PIECE_BYTES,
                             [&](std::string_view piece) { gzip.write(piece); });
  gzip.write("}");
  auto compressed = gzip.finish();
  if (!compressed) {
    print_line("archive " + *account + ": " + compressed.error());
    return;
  }
  const fs::path target = folder / (archive::day_name(now) + ".json.gz");
  if (auto written = base::write_file_atomic(target, *compressed); !written) {
    print_line("archive " + *account + ": " + written.error());
  }
}

}  // namespace

std::expected<SharedDb, std::string> load_addon_db(AddonDbCache& cache, const fs::path& path) {
  auto stamp = stamp_of(path);
  if (!stamp) return std::unexpected(std::move(stamp.error()));

  {
    std::lock_guard lock(cache.mutex);
    auto it = cache.entries.find(path);
    if (it != cache.entries.end() && it->second.mtime_secs == stamp->mtime_secs &&
        it->second.size == stamp->size) {
      return it->second.database;
    }
  }

  // Read and parse with the cache unlocked: other files and other callers go on meanwhile.
  auto bytes = base::read_file_buffer(path, MAX_SAVED_VARIABLES_BYTES);
  if (!bytes) {
    print_line(path.string() + ": " + bytes.error());
    return std::unexpected(std::string(ZELVIK_DATA_UNREADABLE));
  }
  // The reader owns the bytes and gives read pages back as it goes, so the file and the tree it
  // becomes are not both held at full size.
  auto document = luasv::parse_saved_variables_consuming(std::move(*bytes));
  if (!document) {
    print_line(path.string() + ": " + document.error());
    return std::unexpected(std::string(ZELVIK_DATA_UNREADABLE));
  }
  base::Value* global = document->find("ZelvikDB");
  SharedDb database =
      std::make_shared<const base::Value>(global ? std::move(*global) : base::Value());
  document->clear();

  std::optional<fs::path> archive_root;
  {
    std::lock_guard lock(cache.mutex);
    cache.entries.insert_or_assign(
        path,
        CachedAddonDb{.mtime_secs = stamp->mtime_secs, .size = stamp->size, .database = database});
    archive_root = cache.archive_root();
  }

  if (archive_root) archive_snapshot(*archive_root, cache.clock(), path, *database);
  return database;
}

LoadedAddonDbs load_addon_dbs(AddonDbCache& cache, const fs::path& game) {
  LoadedAddonDbs out;
  for (const SavedVariablesFile& file : saved_variables_files(game, "Zelvik.lua")) {
    const std::uint64_t mtime = base::file_stamp(file.path).value_or(base::FileStamp{}).mtime_secs;
    auto loaded = load_addon_db(cache, file.path);
    if (loaded) {
      out.databases.push_back({.database = std::move(*loaded), .mtime_secs = mtime});
    } else {
      out.last_error = std::move(loaded.error());
    }
  }
  return out;
}

}  // namespace quorvane::wow
