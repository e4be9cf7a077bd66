// Times the collector's work on a game folder, once, in a fresh process, so that the process's
// peak memory is the work's own (compare with `luasv_bench FILE 0` on the same file, or run
// both under /usr/bin/time -v).
// Usage: collector_bench read GAME_FOLDER
//   read: read_sightings with sightings included and no character databases.

#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "sightings/read_sightings.h"

namespace {

using quorvane::sightings::GatheredSightings;

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

int usage(const char* program) {
  std::fprintf(stderr, "usage: %s read GAME_FOLDER\n", program);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage(argv[0]);
  const std::string_view mode = argv[1];
  if (mode == "read") return read_mode(argv[2]);
  return usage(argv[0]);
}
