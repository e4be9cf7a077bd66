// Times the game-data work behind the character commands on one SavedVariables file, in process.
//
//   sheet_bench FILE [key] [cached runs]
//     `wow_sheet`: loading the game folder's databases through the cache, finding the character,
//     building its sheet and writing the JSON. Make FILE with
//       gen_saved_variables FILE 50 1 --sheet
//     whose first character is "Zelvik-Ashfall" (the default key).
//   sheet_bench --list FILE [cached runs]
//     `wow_characters`: the character list of the game folder, written as JSON. Make FILE with
//       gen_saved_variables FILE --characters 3000
//   sheet_bench --list --concurrent K FILE
//     K character lists asked for at once on a fresh cache: the wall time until the last answer
//     is written and this process's peak resident memory (VmHWM), which the K calls set since
//     nothing else has run yet.
//
// Cold is a fresh cache and an empty archive, so the file is read, parsed and snapshotted; cached
// is the same cache again, which only checks the file's stamp. The times are of the work up to the
// answer as a value; writing it as JSON is timed on its own.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.h"
#include "runtime/clock.h"
#include "sheet/character_sheet.h"
#include "sheet/local_characters.h"
#include "wow/addon_db.h"

namespace {

namespace fs = std::filesystem;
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
  double seconds = 0;       // the command's work, up to its answer as a value
  double json_seconds = 0;  // writing that answer as JSON
  std::size_t json_bytes = 0;
  bool ok = false;
};

// One command's work: its answer, or nothing on an error (already reported).
using Work = std::function<std::optional<quorvane::base::Value>(AddonDbCache&)>;

Run time_work(const Work& work, AddonDbCache& cache) {
  const auto start = std::chrono::steady_clock::now();
  std::optional<quorvane::base::Value> answer = work(cache);
  const auto built = std::chrono::steady_clock::now();
  const std::string json = answer ? quorvane::base::to_json(*answer) : std::string();
  const auto written = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(built - start).count(),
          std::chrono::duration<double>(written - built).count(), json.size(), answer.has_value()};
}

Work sheet_work(const fs::path& game, const std::string& key) {
  return [game, key](AddonDbCache& cache) -> std::optional<quorvane::base::Value> {
    auto sheet = quorvane::sheet::build_character_sheet(cache, game.string(), key);
    if (!sheet) {
      std::fprintf(stderr, "%s: %s\n", key.c_str(), sheet.error().c_str());
      return std::nullopt;
    }
    return quorvane::sheet::character_sheet_to_value(*sheet);
  };
}

Work list_work(const fs::path& game) {
  return [game](AddonDbCache& cache) -> std::optional<quorvane::base::Value> {
    return quorvane::sheet::local_characters_to_value(
        quorvane::sheet::load_characters(cache, game.string()));
  };
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// This process's peak resident set in MB, from /proc/self/status; 0 when unknown.
double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

// Cold runs on fresh caches, then cached runs on one cache.
int time_cold_and_cached(const Work& work, const fs::path& scratch, int cached_runs,
                         quorvane::runtime::Clock& clock) {
  std::vector<double> cold;
  std::size_t json_bytes = 0;
  for (int i = 0; i < COLD_RUNS; ++i) {
    AddonDbCache cache(scratch / ("archive-" + std::to_string(i)), clock);
    const Run run = time_work(work, cache);
    if (!run.ok) return 1;
    cold.push_back(run.seconds);
    json_bytes = run.json_bytes;
  }

  AddonDbCache cache(scratch / "archive-cached", clock);
  if (!time_work(work, cache).ok) return 1;
  std::vector<double> cached;
  std::vector<double> json;
  for (int i = 0; i < cached_runs; ++i) {
    const Run run = time_work(work, cache);
    cached.push_back(run.seconds);
    json.push_back(run.json_seconds);
  }

  std::printf("answer: %zu bytes of JSON\n", json_bytes);
  std::printf("cold (load, parse, snapshot, answer): median %.3f s of %d runs (min %.3f s)\n",
              median(cold), COLD_RUNS, *std::min_element(cold.begin(), cold.end()));
  std::printf("cached (stamp check, answer):         median %.3f ms of %d runs (min %.3f ms)\n",
              median(cached) * 1e3, cached_runs,
              *std::min_element(cached.begin(), cached.end()) * 1e3);
  std::printf("writing the answer as JSON:           median %.3f ms of %d runs (min %.3f ms)\n",
              median(json) * 1e3, cached_runs, *std::min_element(json.begin(), json.end()) * 1e3);
  return 0;
}

// K calls at once on one fresh cache, each on a thread of its own (the app's blocking pool runs
// four at a time; the harness benchmark measures that).
int time_concurrent(const Work& work, const fs::path& scratch, int calls,
                    quorvane::runtime::Clock& clock) {
  AddonDbCache cache(scratch / "archive-concurrent", clock);
  std::vector<Run> runs(static_cast<std::size_t>(calls));
  const auto start = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < calls; ++i) {
      threads.emplace_back([&, i] { runs[static_cast<std::size_t>(i)] = time_work(work, cache); });
    }
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!std::all_of(runs.begin(), runs.end(), [](const Run& r) { return r.ok; })) return 1;
  std::printf("%d calls at once: wall %.3f s, peak RSS %.1f MB, answer %zu bytes of JSON\n", calls,
              wall, peak_rss_mb(), runs.front().json_bytes);
  return 0;
}

int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s FILE [key] [cached runs]\n"
               "       %s --list FILE [cached runs]\n"
               "       %s --list --concurrent K FILE\n",
               program, program, program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  bool list = false;
  int concurrent = 0;
  if (!args.empty() && args.front() == "--list") {
    list = true;
    args.erase(args.begin());
    if (args.size() >= 2 && args.front() == "--concurrent") {
      concurrent = std::atoi(std::string(args[1]).c_str());
      if (concurrent <= 0) return usage(argv[0]);
      args.erase(args.begin(), args.begin() + 2);
    }
  }
  const std::size_t max_args = concurrent > 0 ? 1 : list ? 2 : 3;
  if (args.empty() || args.size() > max_args) return usage(argv[0]);
  const std::string file(args[0]);
  const std::string key = !list && args.size() >= 2 ? std::string(args[1]) : "Zelvik-Ashfall";
  const std::size_t runs_at = list ? 1 : 2;
  const int cached_runs =
      args.size() > runs_at ? std::max(1, std::atoi(std::string(args[runs_at]).c_str())) : 50;

  ScratchDir scratch;
  if (scratch.path().empty()) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path game = scratch.path() / "game";
  const fs::path saved = game / "WTF/Account/BENCH/SavedVariables/Zelvik.lua";
  std::error_code ec;
  fs::create_directories(saved.parent_path(), ec);
  if (ec || !fs::copy_file(file, saved, ec) || ec) {
    std::fprintf(stderr, "%s: %s\n", file.c_str(), ec ? ec.message().c_str() : "copy failed");
    return 1;
  }
  const double megabytes = static_cast<double>(fs::file_size(saved)) / (1024.0 * 1024.0);
  auto clock = quorvane::runtime::system_clock();

  if (list) {
    std::printf("file %.1f MB, character list\n", megabytes);
    if (concurrent > 0) return time_concurrent(list_work(game), scratch.path(), concurrent, *clock);
    return time_cold_and_cached(list_work(game), scratch.path(), cached_runs, *clock);
  }
  std::printf("file %.1f MB, sheet of %s\n", megabytes, key.c_str());
  return time_cold_and_cached(sheet_work(game, key), scratch.path(), cached_runs, *clock);
}
