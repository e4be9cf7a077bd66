// CPU cost of one game-folder watcher poll (fingerprint and comparison) on a large fixture folder:
// 20 accounts of 40 SavedVariables files each and the 4 watched add-on folders.
//
//   watch_bench [POLLS]      default 500
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "wow/fingerprint.h"

namespace {

namespace fs = std::filesystem;

// Returns CPU time used by the whole process, in microseconds, so time spent waiting on the disk
// is not counted: tv_sec times 1e6 plus tv_nsec divided by 1e3.
double cpu_micros() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Creates any missing parent folders, then writes the given number of 'x' bytes, replacing an
// existing file; the unnamed stream closes at the end of the statement.
void put_file(const fs::path& path, std::size_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

void lay_out(const fs::path& game) {
  for (int a = 0; a < 20; ++a) {
    const fs::path saved =
        game / "WTF" / "Account" / ("ACCOUNT" + std::to_string(a)) / "SavedVariables";
    put_file(saved / "Zelvik.lua", 4096);
    put_file(saved / "WowQuorvane.lua", 4096);
    put_file(saved / "QuorvaneSearch.lua", 4096);
    for (int f = 3; f < 40; ++f) put_file(saved / ("Addon" + std::to_string(f) + ".lua"), 256);
  }
  for (const auto folder : quorvane::wow::WATCHED_ADDON_FOLDERS) {
    const fs::path dir = game / "Interface" / "AddOns" / std::string(folder);
    put_file(dir / (std::string(folder) + ".toc"), 200);
    put_file(dir / (std::string(folder) + "_Mainline.toc"), 200);
    for (int f = 0; f < 20; ++f) put_file(dir / ("code" + std::to_string(f) + ".lua"), 1024);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // atoi returns 0 for text that is not a number, so the check below treats it as a usage error
  // with exit code 2.
  const int polls = argc > 1 ? std::atoi(argv[1]) : 500;
  if (polls <= 0) {
    std::fprintf(stderr, "usage: watch_bench [POLLS]\n");
    return 2;
  }
  std::string pattern = (fs::temp_directory_path() / "quorvane-watch-bench-XXXXXX").string();
  // mkdtemp overwrites the XXXXXX suffix inside pattern's own buffer, so root gets the real folder
  // name.
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path root = pattern;
  const fs::path game = root / "_forever_";
  lay_out(game);

  const std::optional<std::string> folder = game.string();
  std::optional<quorvane::wow::WatchMemory> memory;
  // One pass to warm the directory caches, as a running watcher has them warm.
  quorvane::wow::watch_step(memory, folder, quorvane::wow::wow_data_fingerprint(game), 0, 0);

  // The timed loop repeats the warm-up call, and memory carries over from one step to the next.
  const double start = cpu_micros();
  for (int i = 0; i < polls; ++i) {
    const auto fp = quorvane::wow::wow_data_fingerprint(game);
    quorvane::wow::watch_step(memory, folder, fp, 0, 0);
  }
  const double per_poll = (cpu_micros() - start) / polls;

  std::printf("polls: %d, fingerprint %s\n", polls,
              memory && memory->fingerprint.found ? "found" : "empty");
  // Share of one core is the per-poll time divided by 3e6 us (3 s), times 100; for example, 300 us
  // gives 0.010%.
  std::printf("cpu per poll: %.1f us (%.3f%% of one core at a 3 s period)\n", per_poll,
              per_poll / 3e6 * 100);

  // The error_code overload stops a cleanup failure from throwing; the error is ignored and the
  // exit code stays 0.
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
