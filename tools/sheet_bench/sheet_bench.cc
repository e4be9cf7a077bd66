// Times the work behind `wow_sheet` on one SavedVariables file: loading the game folder's
// databases through the cache, finding the character, building its sheet and writing the JSON.
// Cold is a fresh cache and an empty archive, so the file is read, parsed and snapshotted; cached
// is the same cache again, which only checks the file's stamp.
// Usage: sheet_bench FILE [key] [cached runs]. Make FILE with
//   gen_saved_variables FILE 50 1 --sheet
// whose first character is "Zelvik-Ashfall" (the default key).

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/clock.h"
#include "sheet/character_sheet.h"
#include "wow/addon_db.h"

namespace {

namespace fs = std::filesystem;
using quorvane::sheet::build_character_sheet;
using quorvane::sheet::serialize_sheet;
using quorvane::wow::AddonDbCache;

constexpr int COLD_RUNS = 3;

// A scratch folder removed on exit.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "quorvane-sheet-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Run {
  double seconds = 0;
  std::size_t json_bytes = 0;
  bool ok = false;
};

Run time_sheet(AddonDbCache& cache, const fs::path& game, const std::string& key) {
  const auto start = std::chrono::steady_clock::now();
  auto sheet = build_character_sheet(cache, game.string(), key);
  const std::size_t bytes = sheet ? serialize_sheet(*sheet).size() : 0;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!sheet) std::fprintf(stderr, "%s: %s\n", key.c_str(), sheet.error().c_str());
  return {seconds, bytes, sheet.has_value()};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s FILE [key] [cached runs]\n", argv[0]);
    return 2;
  }
  const std::string key = argc >= 3 ? argv[2] : "Zelvik-Ashfall";
  const int cached_runs = argc == 4 ? std::max(1, std::atoi(argv[3])) : 50;

  ScratchDir scratch;
  if (scratch.path().empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path game = scratch.path() / "game";
  const fs::path saved = game / "WTF/Account/BENCH/SavedVariables/Zelvik.lua";
  std::error_code ec;
  fs::create_directories(saved.parent_path(), ec);
  if (ec || !fs::copy_file(argv[1], saved, ec) || ec) {
    std::fprintf(stderr, "%s: %s\n", argv[1], ec ? ec.message().c_str() : "copy failed");
    return 1;
  }
  const double megabytes = static_cast<double>(fs::file_size(saved)) / (1024.0 * 1024.0);
  auto clock = quorvane::runtime::system_clock();

  // Each cold run gets its own cache and an empty archive, so each one parses and snapshots.
  std::vector<double> cold;
  std::size_t json_bytes = 0;
  for (int i = 0; i < COLD_RUNS; ++i) {
    AddonDbCache cache(scratch.path() / ("archive-" + std::to_string(i)), *clock);
    const Run run = time_sheet(cache, game, key);
    if (!run.ok) return 1;
    cold.push_back(run.seconds);
    json_bytes = run.json_bytes;
  }

  AddonDbCache cache(scratch.path() / "archive-cached", *clock);
  if (!time_sheet(cache, game, key).ok) return 1;
  std::vector<double> cached;
  for (int i = 0; i < cached_runs; ++i) cached.push_back(time_sheet(cache, game, key).seconds);

  std::printf("file %.1f MB, sheet of %s: %zu bytes of JSON\n", megabytes, key.c_str(), json_bytes);
  std::printf("cold (load, parse, snapshot, sheet): median %.3f s of %d runs (min %.3f s)\n",
              median(cold), COLD_RUNS, *std::min_element(cold.begin(), cold.end()));
  std::printf("cached (stamp check, sheet):         median %.1f us of %d runs (min %.1f us)\n",
              median(cached) * 1e6, cached_runs,
              *std::min_element(cached.begin(), cached.end()) * 1e6);
  return 0;
}
