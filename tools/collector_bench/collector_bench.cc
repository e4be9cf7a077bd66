// Times the collector's work on a game folder, once, in a fresh process, so that the process's
// peak memory is the work's own (compare with `luasv_bench FILE 0` on the same file, or run
// both under /usr/bin/time -v).
// Usage: collector_bench MODE GAME_FOLDER
//   read:    read_sightings with sightings included and no character databases.
//   collect: the collector run's gathering job with a valid session and a delivery due: the
//            character add-on's databases, every sightings file, the kill scan.
//   refresh: the feedback refresh job: install ids, the kill scan, both feedback files.
// The jobs keep their ledger in a fresh temporary folder, removed at the end.

#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "runtime/clock.h"
#include "sightings/jobs.h"
#include "sightings/read_sightings.h"

namespace {

using quorvane::sightings::GatheredSightings;

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

int usage(const char* program) {
  std::fprintf(stderr, "usage: %s read|collect|refresh GAME_FOLDER\n", program);
  return 2;
}

int read_mode(const std::filesystem::path& game) {
  // Any valid ledger secret will do: it only names the character add-on's streams.
  constexpr std::string_view SECRET = "00000000000000000000000000000000";
  const auto start = std::chrono::steady_clock::now();
  const GatheredSightings gathered = quorvane::sightings::read_sightings(game, SECRET, {}, true);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::size_t records = 0;
  for (const auto& stream : gathered.streams) records += stream.facts.size();
  std::size_t trophies = 0;
  for (const auto& source : gathered.collections) trophies += source.trophies.size();
  std::printf("read_sightings: %.3f s, peak RSS after it: %.1f MB\n", seconds, peak_rss_mb());
  std::printf(
      "streams: %zu, records: %zu, collector ids: %zu, collection sources: %zu "
      "(%zu trophies)\n",
      gathered.streams.size(), records, gathered.collector_ids.size(), gathered.collections.size(),
      trophies);
  return 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A ledger folder of its own for one run.
struct TempArchive {
  TempArchive() {
    std::string pattern = (std::filesystem::temp_directory_path() / "collector-bench-XXXXXX");
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempArchive() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

int job_mode(std::string_view mode, const std::filesystem::path& game) {
  namespace sightings = quorvane::sightings;
  TempArchive archive;
  if (archive.path.empty()) {
    std::fprintf(stderr, "collector_bench: no temporary folder\n");
    return 1;
  }
  auto clock = quorvane::runtime::system_clock();
  quorvane::wow::AddonDbCache addon_dbs(std::nullopt, *clock);
  std::mutex kills_mutex;
  sightings::KillCounterCache kills;
  const std::uint64_t now = clock->now_unix_secs();

  const auto start = std::chrono::steady_clock::now();
  if (mode == "collect") {
    auto collected = sightings::collect_sightings_task({.game = game,
                                                        .archive = archive.path,
                                                        .addon_dbs = addon_dbs,
                                                        .kills = {kills_mutex, kills},
                                                        .session_valid = true,
                                                        .delivery_due = true,
                                                        .share = true,
                                                        .now = now});
    const double seconds = seconds_since(start);
    if (!collected) {
      std::fprintf(stderr, "collect: %s\n", collected.error().c_str());
      return 1;
    }
    std::size_t records = 0;
    for (const auto& stream : collected->streams) records += stream.facts.size();
    std::printf("collect_sightings_task: %.3f s, peak RSS after it: %.1f MB\n", seconds,
                peak_rss_mb());
    std::printf("streams: %zu, records: %zu, collection sources: %zu, imports: %zu\n",
                collected->streams.size(), records, collected->collections.size(),
                collected->imports.size());
    return 0;
  }
  auto refreshed =
      sightings::refresh_sync_files_task(archive.path, game, {kills_mutex, kills}, true, now);
  const double seconds = seconds_since(start);
  if (!refreshed) {
    std::fprintf(stderr, "refresh: %s\n", refreshed.error().c_str());
    return 1;
  }
  std::printf("refresh_sync_files_task: %.3f s, peak RSS after it: %.1f MB\n", seconds,
              peak_rss_mb());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage(argv[0]);
  const std::string_view mode = argv[1];
  if (mode == "read") return read_mode(argv[2]);
  if (mode == "collect" || mode == "refresh") return job_mode(mode, argv[2]);
  return usage(argv[0]);
}
