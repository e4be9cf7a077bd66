// Parses a SavedVariables file a number of times and prints the median throughput, on one thread
// and on the reader's threads, and the process's peak resident memory.
// Usage: luasv_bench FILE [runs] [threads]; threads 0 (the default) is what the program uses:
// one for each processor, at most 8. With 0 runs only the application's path is taken (read and
// parse once, in a fresh process), which makes the process's own figures comparable with an
// interpreter loading the file.

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/file_buffer.h"
#include "base/processors.h"
#include "luasv/luasv.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: %s FILE [runs] [threads]\n", argv[0]);
    return 2;
  }
  const int runs = argc >= 3 ? std::max(0, std::atoi(argv[2])) : 5;
  quorvane::luasv::ReadOptions options;
  options.threads = argc == 4 ? static_cast<unsigned>(std::max(0, std::atoi(argv[3]))) : 0;
  const unsigned threads =
      options.threads != 0 ? options.threads : std::min(quorvane::base::usable_processors(), 8u);
  auto read_all = [&](std::string& bytes) {
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) return false;
    // Read at the known size so that the buffer is allocated once, as the application does.
    in.seekg(0, std::ios::end);
    bytes.assign(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(in);
  };

  // First the application's path, once, in a fresh process: read the file and hand the bytes to
  // the reader, which gives read pages back as it goes. Peak memory is taken right after it.
  double cold_seconds = 0;
  double cold_peak_mb = 0;
  {
    const auto start = std::chrono::steady_clock::now();
    auto owned = quorvane::base::read_file_buffer(argv[1], std::size_t{1} << 31);
    if (!owned) {
      std::fprintf(stderr, "%s: %s\n", argv[1], owned.error().c_str());
      return 1;
    }
    auto doc =
        quorvane::luasv::parse_saved_variables_consuming(std::move(*owned), 1 << 20, options);
    cold_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!doc) {
      std::fprintf(stderr, "%s\n", doc.error().c_str());
      return 1;
    }
    rusage cold{};
    getrusage(RUSAGE_SELF, &cold);
    cold_peak_mb = static_cast<double>(cold.ru_maxrss) / 1024.0;
  }

  if (runs == 0) {
    std::printf("cold read and parse, %u threads: %.3f s, peak RSS after it: %.1f MB\n", threads,
                cold_seconds, cold_peak_mb);
    return 0;
  }

  std::string bytes;
  if (!read_all(bytes)) {
    std::fprintf(stderr, "%s: read failed\n", argv[1]);
    return 1;
  }
  const double mb = static_cast<double>(bytes.size()) / (1024.0 * 1024.0);

  // Median and best seconds of `runs` parses; the document is freed outside the timed part.
  std::size_t globals = 0;
  double tree_mb = 0;
  auto time_parses = [&](const quorvane::luasv::ReadOptions& how, double& median, double& best) {
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
      const std::size_t heap_before = mallinfo2().uordblks + mallinfo2().hblkhd;
      const auto start = std::chrono::steady_clock::now();
      auto doc = quorvane::luasv::parse_saved_variables(bytes, how);
      const auto stop = std::chrono::steady_clock::now();
      if (!doc) {
        std::fprintf(stderr, "%s\n", doc.error().c_str());
        return false;
      }
      globals = doc->size();
      tree_mb = static_cast<double>(mallinfo2().uordblks + mallinfo2().hblkhd - heap_before) /
                (1024.0 * 1024.0);
      seconds.push_back(std::chrono::duration<double>(stop - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    median = seconds[seconds.size() / 2];
    best = seconds.front();
    return true;
  };
  double median = 0, best = 0, single_median = 0, single_best = 0;
  // One thread first: after reading on several threads the tree's memory sits in the workers'
  // allocator arenas, and a one-thread read would fault in fresh pages again.
  if (threads > 1 && !time_parses({.threads = 1}, single_median, single_best)) return 1;
  if (!time_parses(options, median, best)) return 1;

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("file: %.1f MB, globals: %zu, runs: %d\n", mb, globals, runs);
  std::printf("parse, %u threads: median %.3f s, %.1f MB/s (best %.3f s)\n", threads, median,
              mb / median, best);
  if (threads > 1) {
    std::printf("parse, 1 thread: median %.3f s, %.1f MB/s (best %.3f s)\n", single_median,
                mb / single_median, single_best);
  }
  std::printf("document in memory: %.1f MB (heap in use after parsing)\n", tree_mb);
  std::printf("cold read and parse (first run): %.3f s, peak RSS after it: %.1f MB\n", cold_seconds,
              cold_peak_mb);
  std::printf("peak RSS of the whole run: %.1f MB\n",
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
