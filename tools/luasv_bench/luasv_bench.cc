// Parses a SavedVariables file a number of times and prints the median throughput, on one thread
// and on the reader's threads, and the process's peak resident memory.
// Usage: luasv_bench FILE [runs] [threads]; threads 0 (the default) is what the program uses:
// one for each processor, at most 8. With 0 runs only the application's path is taken (read and
// parse once, in a fresh process), which makes the process's own figures comparable with an
// interpreter loading the file.
//        luasv_bench --compare FILE [runs] [pause]
// prints the figures side by side with the Lua 5.4 interpreter loading the same file
// (`lua5.4 -e 'dofile(FILE)'`, when it is on the PATH): the warm parse on all processors and on
// one, the cold read and parse in a fresh process (this program with 0 runs) on both, and the
// whole process of `luasv_bench FILE 0` against the interpreter's whole process. Fresh processes
// run in turn (ours on all processors, ours on one, the interpreter; each round starts with the
// next of them), `runs` rounds of them, and every figure is the median of its runs; the ratio of
// the whole processes is the median of the ratios round by round, so it holds while the machine's
// speed drifts. With a pause of S seconds, every fresh process and every warm parse waits S seconds
// first, so that all of them take their memory from the system in the same state: on a virtual
// machine that hands memory freed for a few seconds back to its host, a load after a pause waits
// for the host to supply its pages again, whichever way it runs.
// FILE may also be a folder: its *.lua files, in the order of their paths, are read one after
// another in one process and every document is held until the last is read, as the interpreter
// keeps every file's globals (`lua5.4 -e 'for i = 1, #arg do dofile(arg[i]) end' /dev/null
// FILE...` on its side), so that a game's folder of many add-ons is measured as it is loaded.
//        luasv_bench --canonical FILE
// prints the documents in a canonical form (canonical.lua prints the interpreter's the same way),
// so that the two can be compared byte for byte.
//        luasv_bench --reload FILE [times]
// loads the file `times` times (default 10) as the program does after each change of it: read
// anew, parsed on all processors, the new document taking the old one's place. Prints the
// resident memory after the first load and after the last, while the document is held.

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/file_buffer.h"
#include "base/processors.h"
#include "base/value_arena.h"
#include "luasv/luasv.h"

extern char** environ;

namespace {

bool read_all(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // Read at the known size so that the buffer is allocated once, as the application does.
  in.seekg(0, std::ios::end);
  bytes.assign(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(in);
}

// The files a path names: the file itself, or the *.lua files under a folder in path order.
std::vector<std::string> inputs_of(const char* path) {
  std::error_code error;
  if (!std::filesystem::is_directory(path, error)) return {path};
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path, error)) {
    if (entry.is_regular_file() && entry.path().extension() == ".lua") {
      files.push_back(entry.path().string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

double median_of(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The allocator's blocks in use and the bytes handed out of documents' own chunks.
double heap_in_use() {
  const auto info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd +
                             quorvane::base::ValueArena::bytes_in_chunks());
}

struct WarmParses {
  double median = 0;
  double best = 0;
  std::size_t globals = 0;
  double tree_mb = 0;
};

// Median and best seconds of `runs` parses of texts already in memory, one after another, each
// document held until the last is parsed; the documents are freed outside the timed part. Freeing
// a large document gives its memory back to the system, so each parse touches fresh memory as a
// load after a change of the file does.
std::optional<WarmParses> time_parses(const std::vector<std::string>& texts,
                                      const quorvane::luasv::ReadOptions& how, int runs,
                                      std::chrono::duration<double> pause = {}) {
  WarmParses out;
  std::vector<double> seconds;
  for (int i = 0; i < runs; ++i) {
    std::this_thread::sleep_for(pause);
    const double heap_before = heap_in_use();
    std::vector<quorvane::luasv::SavedVariablesDocument> docs;
    docs.reserve(texts.size());
    const auto start = std::chrono::steady_clock::now();
    for (const auto& bytes : texts) {
      auto doc = quorvane::luasv::parse_saved_variables(bytes, how);
      if (!doc) {
        std::fprintf(stderr, "%s\n", doc.error().c_str());
        return std::nullopt;
      }
      docs.push_back(std::move(*doc));
    }
    const auto stop = std::chrono::steady_clock::now();
    out.globals = 0;
    for (const auto& doc : docs) out.globals += doc.size();
    out.tree_mb = (heap_in_use() - heap_before) / (1024.0 * 1024.0);
    seconds.push_back(std::chrono::duration<double>(stop - start).count());
  }
  out.median = median_of(seconds);
  out.best = *std::min_element(seconds.begin(), seconds.end());
  return out;
}

// One finished child process: its wall time from spawn to exit, its peak resident memory and
// what it printed.
struct Finished {
  double wall = 0;
  double peak_mb = 0;
  std::string output;
};

std::optional<Finished> run_process(const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  Finished out;
  if (spawned == 0) {
    char chunk[4096];
    for (ssize_t n; (n = read(pipe_fds[0], chunk, sizeof chunk)) > 0;) {
      out.output.append(chunk, static_cast<std::size_t>(n));
    }
  }
  close(pipe_fds[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return std::nullopt;
  out.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// The seconds of "cold read and parse, N threads: S s" in our own cold run's output.
std::optional<double> cold_seconds_in(const std::string& output) {
  const auto colon = output.find(": ");
  if (output.rfind("cold read and parse", 0) != 0 || colon == std::string::npos) {
    return std::nullopt;
  }
  return std::strtod(output.c_str() + colon + 2, nullptr);
}

// Every file's bytes and their sum in MiB; false, after saying which, when a file cannot be read.
bool read_texts(const std::vector<std::string>& files, std::vector<std::string>& texts,
                double& mb) {
  texts.assign(files.size(), std::string());
  std::size_t total = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!read_all(files[i], texts[i])) {
      std::fprintf(stderr, "%s: read failed\n", files[i].c_str());
      return false;
    }
    total += texts[i].size();
  }
  mb = static_cast<double>(total) / (1024.0 * 1024.0);
  return true;
}

int compare(const char* file, int runs, std::chrono::duration<double> pause) {
  runs = std::max(runs, 1);
  const auto files = inputs_of(file);
  const bool folder = std::filesystem::is_directory(file);
  if (files.empty()) {
    std::fprintf(stderr, "%s: no .lua files\n", file);
    return 1;
  }
  const unsigned all = std::min(quorvane::base::usable_processors(), 8u);
  // The fresh processes first, while this one is small: a spawned process's peak memory counts
  // the memory of the process that spawned it until it starts its own program.
  char self_path[4096];
  const ssize_t self_length = readlink("/proc/self/exe", self_path, sizeof self_path - 1);
  if (self_length <= 0) return 1;
  const std::string self(self_path, static_cast<std::size_t>(self_length));
  const std::string lua_code = "dofile[==[" + std::string(file) + "]==]";
  const std::vector<std::string> ours_all = {self, file, "0", std::to_string(all)};
  const std::vector<std::string> ours_one = {self, file, "0", "1"};
  std::vector<std::string> lua = {"lua5.4", "-e", lua_code};
  if (folder) {
    // The files as arguments of an empty script, so that no command line grows with their number.
    lua = {"lua5.4", "-e", "for i = 1, #arg do dofile(arg[i]) end", "/dev/null"};
    lua.insert(lua.end(), files.begin(), files.end());
  }
  std::vector<double> cold_all, cold_one, whole_all, peak_all, whole_one, peak_one, lua_wall,
      lua_peak, ratio;
  bool have_lua = true;
  for (int i = 0; i < runs; ++i) {
    // The three in turn, each round starting one further: a process that follows another finds
    // the memory that one gave back ready, while the first after a pause, or after a process that
    // held its memory in small pages, may wait for the system to provide fresh huge pages. Each
    // kind comes first as often as the others.
    std::optional<Finished> a, b, l;
    for (int k = 0; k < 3; ++k) {
      std::this_thread::sleep_for(pause);
      switch ((i + k) % 3) {
        case 0:
          a = run_process(ours_all);
          break;
        case 1:
          b = run_process(ours_one);
          break;
        default:
          if (have_lua) l = run_process(lua);
          break;
      }
    }
    if (!a || !b) {
      std::fprintf(stderr, "a cold run of %s failed\n", file);
      return 1;
    }
    const auto a_cold = cold_seconds_in(a->output);
    const auto b_cold = cold_seconds_in(b->output);
    if (!a_cold || !b_cold) {
      std::fprintf(stderr, "unexpected output of a cold run: %s\n", a->output.c_str());
      return 1;
    }
    cold_all.push_back(*a_cold);
    cold_one.push_back(*b_cold);
    whole_all.push_back(a->wall);
    peak_all.push_back(a->peak_mb);
    whole_one.push_back(b->wall);
    peak_one.push_back(b->peak_mb);
    if (have_lua && l) {
      lua_wall.push_back(l->wall);
      lua_peak.push_back(l->peak_mb);
      ratio.push_back(a->wall / l->wall);
    } else {
      have_lua = false;
    }
  }

  std::vector<std::string> texts;
  double mb = 0;
  if (!read_texts(files, texts, mb)) return 1;

  // One thread first, then all of them; each parse builds its tree in fresh chunks of its own, so
  // neither finds memory the other left behind.
  const auto one = time_parses(texts, {.threads = 1}, runs, pause);
  if (!one) return 1;
  const auto many = time_parses(texts, {.threads = all}, runs, pause);
  if (!many) return 1;
  texts = {};

  const double lua_s = median_of(lua_wall);
  if (folder) std::printf("files: %zu, ", files.size());
  std::printf("%s: %.1f MB, globals: %zu, %d runs of each figure (medians)",
              folder ? "in all" : "file", mb, many->globals, runs);
  if (pause.count() > 0) std::printf(", each after a pause of %.1f s", pause.count());
  std::printf("\n");
  std::printf("tree in memory: %.1f MB, %.2fx the %s (heap in use after parsing)\n", one->tree_mb,
              one->tree_mb / mb, folder ? "files" : "file");
  std::printf("%-36s %18s %14s\n", "", "all processors", "one");
  std::printf("%-36s %16u   %14u\n", "threads", all, 1u);
  std::printf("%-36s %16.3f s %12.3f s\n", "warm parse", many->median, one->median);
  std::printf("%-36s %16.1f   %14.1f\n", "warm parse MB/s", mb / many->median, mb / one->median);
  std::printf("%-36s %16.3f s %12.3f s\n", "cold read and parse (fresh process)",
              median_of(cold_all), median_of(cold_one));
  std::printf("%-36s %16.2fx %13.2fx\n", "cold / warm", median_of(cold_all) / many->median,
              median_of(cold_one) / one->median);
  if (have_lua && !lua_wall.empty()) {
    std::printf("%-36s %16.1fx %13.1fx\n", "warm parse vs lua5.4 whole load", lua_s / many->median,
                lua_s / one->median);
    std::printf("%-36s %16.1fx %13.1fx\n", "cold read+parse vs lua5.4 whole load",
                lua_s / median_of(cold_all), lua_s / median_of(cold_one));
  } else {
    std::printf("lua5.4 could not be run: no side-by-side figures\n");
  }
  std::printf("\nwhole process %-22s %10.3f s, peak RSS %7.1f MB\n",
              folder ? "luasv_bench DIR 0" : "luasv_bench FILE 0", median_of(whole_all),
              median_of(peak_all));
  std::printf("whole process %-22s %10.3f s, peak RSS %7.1f MB\n",
              folder ? "luasv_bench DIR 0 1" : "luasv_bench FILE 0 1", median_of(whole_one),
              median_of(peak_one));
  if (have_lua && !lua_wall.empty()) {
    std::printf("whole process %-22s %10.3f s, peak RSS %7.1f MB\n",
                folder ? "lua5.4, dofile each file" : "lua5.4 -e 'dofile(FILE)'", lua_s,
                median_of(lua_peak));
    std::printf("ours / lua5.4, whole process: %.3f (median of the rounds' ratios)\n",
                median_of(ratio));
    std::printf("ours / lua5.4, peak RSS: %.2f (%.2f on one thread)\n",
                median_of(peak_all) / median_of(lua_peak),
                median_of(peak_one) / median_of(lua_peak));
  }
  return 0;
}

// The process's resident memory now, in MiB.
double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
         (1024.0 * 1024.0);
}

int reload(const char* file, int times) {
  std::optional<quorvane::luasv::SavedVariablesDocument> held;
  double first = 0;
  double last = 0;
  for (int i = 1; i <= std::max(times, 1); ++i) {
    auto bytes = quorvane::base::read_file_buffer(file, std::size_t{1} << 31);
    if (!bytes) {
      std::fprintf(stderr, "%s: %s\n", file, bytes.error().c_str());
      return 1;
    }
    auto doc = quorvane::luasv::parse_saved_variables_consuming(std::move(*bytes));
    if (!doc) {
      std::fprintf(stderr, "%s\n", doc.error().c_str());
      return 1;
    }
    held = std::move(*doc);
    last = resident_mib();
    if (i == 1) first = last;
    std::printf("resident after load %d: %.1f MiB\n", i, last);
  }
  std::printf("resident after %d loads / after one: %.2fx\n", std::max(times, 1), last / first);
  return 0;
}

void canonical_string(std::string_view bytes, std::string& out) {
  out += 's';
  out += std::to_string(bytes.size());
  out += ':';
  out += bytes;
}

// A value in the form canonical.lua writes for the interpreter's: lists (keys exactly 1..n) and
// maps (keys as text, in byte order) marked apart, integers and floats apart, floats to 17 digits.
void canonical(const quorvane::base::Value& v, std::string& out) {
  using Kind = quorvane::base::Value::Kind;
  char buf[40];
  switch (v.kind()) {
    case Kind::Null:
      out += 'z';
      return;
    case Kind::Bool:
      out += v.as_bool() ? 'T' : 'F';
      return;
    case Kind::Int:
      out += 'i';
      out.append(buf, std::to_chars(buf, buf + sizeof buf, v.as_int()).ptr);
      out += ';';
      return;
    case Kind::UInt:
      out += 'i';
      out.append(buf, std::to_chars(buf, buf + sizeof buf, v.as_uint()).ptr);
      out += ';';
      return;
    case Kind::Double:
      std::snprintf(buf, sizeof buf, "d%.17g;", v.as_double());
      out += buf;
      return;
    case Kind::String:
      canonical_string(v.as_string(), out);
      return;
    case Kind::List:
      out += 'L' + std::to_string(v.as_list().size()) + ':';
      for (const auto& item : v.as_list()) canonical(item, out);
      return;
    case Kind::Map:
      break;
  }
  const auto& map = v.as_map();
  std::vector<const quorvane::base::Map::Entry*> entries;
  entries.reserve(map.size());
  for (const auto& entry : map) entries.push_back(&entry);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto* a, const auto* b) { return a->first < b->first; });
  out += 'M' + std::to_string(entries.size()) + ':';
  for (const auto* entry : entries) {
    canonical_string(entry->first, out);
    canonical(entry->second, out);
  }
}

int print_canonical(const char* path) {
  const auto files = inputs_of(path);
  for (const auto& file : files) {
    std::string bytes;
    if (!read_all(file, bytes)) {
      std::fprintf(stderr, "%s: read failed\n", file.c_str());
      return 1;
    }
    auto doc = quorvane::luasv::parse_saved_variables(bytes);
    if (!doc) {
      std::fprintf(stderr, "%s: %s\n", file.c_str(), doc.error().c_str());
      return 1;
    }
    std::string out;
    canonical(quorvane::base::Value(std::move(*doc)), out);
    out += '\n';
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--canonical") return print_canonical(argv[2]);
  if (argc >= 3 && argc <= 5 && std::string_view(argv[1]) == "--compare") {
    const double pause = argc == 5 ? std::max(0.0, std::strtod(argv[4], nullptr)) : 0.0;
    return compare(argv[2], argc >= 4 ? std::atoi(argv[3]) : 5,
                   std::chrono::duration<double>(pause));
  }
  if (argc >= 3 && argc <= 4 && std::string_view(argv[1]) == "--reload") {
    return reload(argv[2], argc == 4 ? std::atoi(argv[3]) : 10);
  }
  if (argc < 2 || argc > 4) {
    std::fprintf(
        stderr,
        "usage: %s FILE|DIR [runs] [threads]\n       %s --compare FILE|DIR [runs] [pause]\n"
        "       %s --canonical FILE|DIR\n       %s --reload FILE [times]\n",
        argv[0], argv[0], argv[0], argv[0]);
    return 2;
  }
  const int runs = argc >= 3 ? std::max(0, std::atoi(argv[2])) : 5;
  quorvane::luasv::ReadOptions options;
  options.threads = argc == 4 ? static_cast<unsigned>(std::max(0, std::atoi(argv[3]))) : 0;
  const unsigned threads =
      options.threads != 0 ? options.threads : std::min(quorvane::base::usable_processors(), 8u);

  const auto files = inputs_of(argv[1]);
  if (files.empty()) {
    std::fprintf(stderr, "%s: no .lua files\n", argv[1]);
    return 1;
  }

  // First the application's path, once, in a fresh process: read each file and hand the bytes to
  // the reader, which gives read pages back as it goes, the documents held until the last is
  // read. Peak memory is taken right after it.
  double cold_seconds = 0;
  double read_seconds = 0;
  double cold_peak_mb = 0;
  double free_seconds = 0;
  {
    std::vector<quorvane::luasv::SavedVariablesDocument> docs;
    docs.reserve(files.size());
    const auto start = std::chrono::steady_clock::now();
    for (const auto& file : files) {
      const auto reading = std::chrono::steady_clock::now();
      auto owned = quorvane::base::read_file_buffer(file, std::size_t{1} << 31);
      if (!owned) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), owned.error().c_str());
        return 1;
      }
      read_seconds +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - reading).count();
      auto doc =
          quorvane::luasv::parse_saved_variables_consuming(std::move(*owned),
                                                          quorvane::luasv::RELEASE_STEP, options);
      if (!doc) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), doc.error().c_str());
        return 1;
      }
      docs.push_back(std::move(*doc));
    }
    cold_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage cold{};
    getrusage(RUSAGE_SELF, &cold);
    cold_peak_mb = static_cast<double>(cold.ru_maxrss) / 1024.0;
    const auto freeing = std::chrono::steady_clock::now();
    docs = {};
    free_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - freeing).count();
  }

  const bool folder = std::filesystem::is_directory(argv[1]);
  if (runs == 0) {
    std::printf(
        "cold read and parse, %u threads: %.3f s (reading %.3f s), peak RSS after it: %.1f MB, "
        "freeing the %s: %.3f s",
        threads, cold_seconds, read_seconds, cold_peak_mb, folder ? "documents" : "document",
        free_seconds);
    if (folder) std::printf(", %zu files", files.size());
    std::printf("\n");
    return 0;
  }

  std::vector<std::string> texts;
  double mb = 0;
  if (!read_texts(files, texts, mb)) return 1;

  std::optional<WarmParses> single;
  // One thread first, then all of them; each parse builds its tree in fresh chunks of its own, so
  // neither finds memory the other left behind.
  if (threads > 1 && !(single = time_parses(texts, {.threads = 1}, runs))) return 1;
  const auto parsed = time_parses(texts, options, runs);
  if (!parsed) return 1;

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  if (folder) std::printf("files: %zu, ", files.size());
  std::printf("%s: %.1f MB, globals: %zu, runs: %d\n", folder ? "in all" : "file", mb,
              parsed->globals, runs);
  std::printf("parse, %u threads: median %.3f s, %.1f MB/s (best %.3f s)\n", threads,
              parsed->median, mb / parsed->median, parsed->best);
  if (single) {
    std::printf("parse, 1 thread: median %.3f s, %.1f MB/s (best %.3f s)\n", single->median,
                mb / single->median, single->best);
  }
  std::printf("document in memory: %.1f MB (heap in use after parsing)\n", parsed->tree_mb);
  std::printf(
      "cold read and parse (first run): %.3f s (reading %.3f s), peak RSS after it: %.1f MB\n",
      cold_seconds, read_seconds, cold_peak_mb);
  std::printf("peak RSS of the whole run: %.1f MB\n",
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
