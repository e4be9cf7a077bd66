#include "wow/fingerprint.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "base/utf8.h"
#include "wow/layout.h"

namespace quorvane::wow {
namespace {

namespace fs = std::filesystem;

// The SavedVariables files whose change means new saved data, in the order hashed.
constexpr std::array<std::string_view, 3> WATCHED_SAVED_FILES = {"Zelvik.lua", "WowQuorvane.lua",
                                                                 "QuorvaneSearch.lua"};

constexpr std::int64_t FILE_TIME_EPOCH_SECS = 11644473600;  // 1601-01-01 to 1970-01-01
constexpr std::int64_t FILE_TIME_TICKS_PER_SEC = 10000000;

// FNV-1a over the fed bytes with a final avalanche. The values never leave the process, so any
// well-mixing 64-bit hash serves; this one is small and fast enough for a few thousand paths.
class Hasher {
 public:
  void bytes(std::string_view data) {
    for (const char c : data) {
      state_ ^= static_cast<unsigned char>(c);
      state_ *= 0x100000001b3ULL;
    }
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      state_ ^= (v >> (8 * i)) & 0xff;
      state_ *= 0x100000001b3ULL;
    }
  }
  // The length first, so that two paths fed in a row cannot run into each other.
  void path(const fs::path& p) {
    u64(p.native().size());
    bytes(p.native());
  }
  // Never 0: that value stands for "no folder".
  std::uint64_t finish() const {
    std::uint64_t h = state_;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h == 0 ? 1 : h;
  }

 private:
  std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

struct Metadata {
  std::uint64_t size = 0;
  std::uint64_t file_time = 0;  // 100 ns ticks since 1601, the game's own clock
};

std::uint64_t file_time_from(const struct timespec& t) {
  if (t.tv_sec < -FILE_TIME_EPOCH_SECS) return 0;
  const std::int64_t secs = t.tv_sec + FILE_TIME_EPOCH_SECS;
  if (secs > std::numeric_limits<std::int64_t>::max() / FILE_TIME_TICKS_PER_SEC - 1) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(secs * FILE_TIME_TICKS_PER_SEC + t.tv_nsec / 100);
}

// Links followed, like the listing of the SavedVariables files.
std::optional<Metadata> metadata(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return Metadata{info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0,
                  file_time_from(info.st_mtim)};
}

void feed_metadata(Hasher& hash, const Metadata& meta) {
  hash.u64(meta.size);
  hash.u64(1);  // present
  hash.u64(meta.file_time);
}

}  // namespace

std::vector<fs::path> addon_toc_files(const fs::path& game, std::string_view folder_name) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(addons_dir(game) / folder_name, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.size() < 4 || !name.starts_with(folder_name) || !name.ends_with(".toc")) continue;
    if (!base::is_valid_utf8(name)) continue;
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

WowDataFingerprint wow_data_fingerprint(const fs::path& game) {
  WowDataFingerprint fp;

  Hasher saved;
  for (const std::string_view file_name : WATCHED_SAVED_FILES) {
    for (const SavedVariablesFile& file : saved_variables_files(game, file_name)) {
      const auto meta = metadata(file.path);
      if (!meta) continue;
      saved.path(file.path);
      feed_metadata(saved, *meta);
      fp.newest_save = std::max(fp.newest_save, unix_secs_from_file_time(meta->file_time));
      fp.found = true;
    }
  }
  fp.saved_hash = saved.finish();

  Hasher tocs;
  for (const std::string_view folder : WATCHED_ADDON_FOLDERS) {
    for (const fs::path& toc : addon_toc_files(game, folder)) {
      tocs.path(toc);
      if (const auto meta = metadata(toc)) feed_metadata(tocs, *meta);
    }
  }
  fp.toc_hash = tocs.finish();
  return fp;
}

WatchOutcome watch_step(std::optional<WatchMemory>& memory,
                        const std::optional<std::string>& folder,
                        const WowDataFingerprint& fingerprint, std::uint64_t now_unix_secs,
                        std::uint64_t last_refresh_at) {
  WatchOutcome out;
  if (memory) {
    const WowDataFingerprint& before = memory->fingerprint;
    const bool unchanged = fingerprint.saved_hash == before.saved_hash &&
                           fingerprint.toc_hash == before.toc_hash &&
                           fingerprint.found == before.found &&
                           (!fingerprint.found || fingerprint.newest_save == before.newest_save);
    const bool same_folder = folder == memory->folder;
    if (!unchanged || !same_folder) {
      out.wow_data_changed = true;
      // Saved data of another folder is not new saved data: it was only chosen.
      if (same_folder && fingerprint.saved_hash != before.saved_hash) {
        out.saved_data_changed = true;
        const std::uint64_t since =
            now_unix_secs > last_refresh_at ? now_unix_secs - last_refresh_at : 0;
        out.refresh_due = last_refresh_at == 0 || since >= REFRESH_AFTER_SECS;
      }
      out.addons_changed = fingerprint.toc_hash != before.toc_hash;
    }
  }
  memory = WatchMemory{folder, fingerprint};
  return out;
}

}  // namespace quorvane::wow
