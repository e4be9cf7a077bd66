// Installs of the three offered add-ons through the harness, timed against `unzip -q` of the same
// archives into an empty folder, with the peak memory of an install and the time an update takes
// that finds everything current.
//
// The packages are made up here: about 3,200 files of Lua text and incompressible "media", about
// 20 MB zipped in all, served by a fake download host in this process on 127.0.0.1. The harness
// runs as a child with QUORVANE_ADDONS_URL pointing at that host and a game folder in its
// settings. Each install run starts from an empty AddOns folder, as each unzip does, and both
// follow a sync.
//
//   addons_bench [--runs N] [--update-calls N] [--strace]
//
// --strace attaches strace to the harness for a few more update calls and lists every file the
// harness opened under the AddOns folder meanwhile.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "addons/zip_fixture.h"
#include "tests/harness/harness_process.h"
#include "tests/support/fake_downloads.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quorvane::test::HarnessProcess;

struct Shape {
  const char* id;
  const char* folder;
  int lua_files;
  int media_files;
};

// File counts and media per add-on: 3,200 files in all.
constexpr Shape SHAPES[] = {{"quorvane", "WowQuorvane", 1000, 50},
                            {"zelvik", "Zelvik", 1450, 100},
                            {"quorvane-search", "QuorvaneSearch", 550, 50}};
constexpr const char* VERSION = "3.4.1";

struct Package {
  Shape shape;
  int files = 0;
  std::size_t raw_bytes = 0;
  std::string zip;
  fs::path zip_path;
};

// Lua-like text of about `size` bytes: made-up names from a few syllables, so that it compresses
// about as well as real add-on code does.
std::string lua_text(std::mt19937& random, std::size_t size) {
  static constexpr const char* SYLLABLES[] = {
      "ka", "lo", "mir", "zen", "tha", "qu", "or",  "va", "ne",  "sel", "dra",  "gon", "fi", "ra",
      "ul", "in", "ex",  "sto", "pre", "te", "bar", "wi", "ndo", "cha", "ract", "er",  "it", "em"};
  const auto name = [&] {
    std::string n;
    const int parts = 2 + static_cast<int>(random() % 3);
    for (int i = 0; i < parts; ++i) n += SYLLABLES[random() % std::size(SYLLABLES)];
    n[0] = static_cast<char>(n[0] - 'a' + 'A');
    return n;
  };
  std::string text;
  while (text.size() < size) {
    const std::string module = name();
    const std::string fn = name();
    text += "local function " + module + "_" + fn + "(self, " + name() + ", count)\n";
    text +=
        "  local total = count * " + std::to_string(random() % 1000) + " + self." + name() + "\n";
    text += "  if total > " + std::to_string(random() % 100000) + " then\n";
    text += "    return " + module + "." + name() + "[total] or \"" + name() + "\"\n";
    text += "  end\n  -- " + name() + " " + name() + " " + name() + "\n";
    text += "  return nil\nend\n\n";
  }
  return text;
}

Package make_package(const Shape& shape, const fs::path& zips) {
  std::mt19937 random(static_cast<unsigned>(std::hash<std::string>{}(shape.id)));
  std::vector<quorvane::addons::test::ZipItem> items;
  const std::string folder = shape.folder;
  items.push_back({folder + "/" + folder + ".toc",
                   "## Interface: 110002\n## Title: " + folder + "\n## Version: " + VERSION + "\n",
                   std::nullopt});
  for (int i = 0; i < shape.lua_files; ++i) {
    items.push_back(
        {folder + "/modules/m" + std::to_string(i % 40) + "/f" + std::to_string(i) + ".lua",
         lua_text(random, 2000 + random() % 8000), std::nullopt});
  }
  for (int i = 0; i < shape.media_files; ++i) {
    std::string bytes(30'000 + random() % 80'000, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    items.push_back(
        {folder + "/media/i" + std::to_string(i) + ".blp", std::move(bytes), std::nullopt});
  }
  Package p{shape, static_cast<int>(items.size()), 0, {}, zips / (folder + ".zip")};
  for (const auto& item : items) p.raw_bytes += item.content.size();
  p.zip = quorvane::addons::test::make_zip(items);
  quorvane::test::write_text(p.zip_path, p.zip);
  return p;
}

double ms_since(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A process's peak resident size, in MiB, from /proc/<pid>/status.
double peak_mib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

// Runs a program to its end with standard output and error thrown away; its exit status.
int run_program(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Bench {
 public:
  Bench(const fs::path& root, std::vector<Package> packages)
      : root_(root), packages_(std::move(packages)) {
    fs::create_directories(game() / "WTF" / "Account");
    quorvane::test::write_text(
        root_ / "config" / "settings.json",
        R"({"wowPath":")" + game().string() +
            R"(","addons":["quorvane","zelvik","quorvane-search"],"shareSightings":true,)"
            R"("sightingsChoiceSeen":true})");
    for (const Package& p : packages_) {
      downloads_.publish({p.shape.id, VERSION, p.zip, {p.shape.folder}, {}});
    }
  }

  fs::path game() const { return root_ / "game"; }
  fs::path addons_dir() const { return game() / "Interface" / "AddOns"; }
  quorvane::test::FakeServer& server() { return server_; }

  std::unique_ptr<HarnessProcess> start_harness() {
    auto harness = std::make_unique<HarnessProcess>(
        root_ / "config", root_ / "data", root_ / "harness-err.txt",
        std::map<std::string, std::string>{{"QUORVANE_ADDONS_URL", downloads_.manifest_url()}},
        std::vector<std::string>{"--no-background"});
    // Started and answering before anything is timed.
    if (!harness->started() || !call(*harness, "addons_status", "{}")) return nullptr;
    return harness;
  }

  // Sends one call and waits for its reply; whether it answered ok.
  bool call(HarnessProcess& harness, std::string_view cmd, std::string_view args) {
    const std::string id = std::to_string(++next_id_);
    harness.send(R"({"id":)" + id + R"(,"cmd":")" + std::string(cmd) + R"(","args":)" +
                 std::string(args) + "}");
    const auto reply = harness.line_starting("{\"id\":" + id + ",", 120s);
    if (!reply || !reply->starts_with("{\"id\":" + id + ",\"ok\":")) {
      std::fprintf(stderr, "%s failed: %s\n%s", std::string(cmd).c_str(),
                   reply ? reply->c_str() : "no reply",
                   quorvane::test::read_text(root_ / "harness-err.txt").c_str());
      return false;
    }
    return true;
  }

  // All three installed into an empty AddOns folder by one harness: milliseconds from the first
  // request to the last reply, or a negative figure on failure.
  double time_installs(double* peak) {
    fs::remove_all(game() / "Interface");
    auto harness = start_harness();
    if (!harness) return -1;
    ::sync();
    const auto from = Clock::now();
    for (const Package& p : packages_) {
      if (!call(*harness, "addons_install", R"({"id":")" + std::string(p.shape.id) + R"("})")) {
        return -1;
      }
    }
    const double took = ms_since(from);
    if (peak) *peak = peak_mib(harness->pid());
    harness->wait_exit();
    return took;
  }

  double time_unzip() {
    const fs::path into = root_ / "unzipped";
    fs::remove_all(into);
    fs::create_directories(into);
    ::sync();
    const auto from = Clock::now();
    for (const Package& p : packages_) {
      if (run_program({"unzip", "-q", p.zip_path.string(), "-d", into.string()}) != 0) return -1;
    }
    return ms_since(from);
  }

  // Peak memory of a harness that installs one add-on into an empty AddOns folder.
  std::pair<double, double> peak_of_one_install(const Package& p) {
    fs::remove_all(game() / "Interface");
    auto harness = start_harness();
    if (!harness) return {-1, -1};
    const double before = peak_mib(harness->pid());
    if (!call(*harness, "addons_install", R"({"id":")" + std::string(p.shape.id) + R"("})")) {
      return {before, -1};
    }
    const double after = peak_mib(harness->pid());
    harness->wait_exit();
    return {before, after};
  }

 private:
  fs::path root_;
  std::vector<Package> packages_;
  quorvane::test::FakeServer server_;
  quorvane::test::FakeDownloads downloads_{server_};
  int next_id_ = 0;
};

// The files under `addons` that the strace output shows opened, with how they were opened.
std::set<std::string> opened_under(const fs::path& trace, const fs::path& addons) {
  std::set<std::string> found;
  std::ifstream in(trace);
  const std::string prefix = "\"" + addons.string() + "/";
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find(prefix);
    if (at == std::string::npos) continue;
    const auto end = line.find('"', at + 1);
    const auto flags_end = line.find(')', end);
    found.insert(line.substr(at + prefix.size(), end - at - prefix.size()) +
                 line.substr(end + 1, flags_end - end - 1));
  }
  return found;
}

int usage() {
  std::fprintf(stderr, "usage: addons_bench [--runs N] [--update-calls N] [--strace]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  int update_calls = 20;
  bool trace = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (arg == "--update-calls" && i + 1 < argc) {
      update_calls = std::atoi(argv[++i]);
    } else if (arg == "--strace") {
      trace = true;
    } else {
      return usage();
    }
  }
  if (runs < 1 || update_calls < 1) return usage();

  quorvane::test::TempDir tmp;
  const fs::path root = tmp.path();
  std::vector<Package> packages;
  int files = 0;
  std::size_t raw = 0;
  std::size_t zipped = 0;
  for (const Shape& shape : SHAPES) {
    packages.push_back(make_package(shape, root / "zips"));
    const Package& p = packages.back();
    std::printf("%-15s %5d files, %6.2f MB of files, %6.2f MB zipped\n", shape.folder, p.files,
                p.raw_bytes / 1e6, p.zip.size() / 1e6);
    files += p.files;
    raw += p.raw_bytes;
    zipped += p.zip.size();
  }
  std::printf("%-15s %5d files, %6.2f MB of files, %6.2f MB zipped\n\n", "all three", files,
              raw / 1e6, zipped / 1e6);

  Bench bench(root, packages);
  std::vector<double> installs;
  std::vector<double> unzips;
  double peak_all = -1;
  // Warm-up of both, not counted: the first run pays for cold caches.
  if (bench.time_installs(nullptr) < 0 || bench.time_unzip() < 0) return 1;
  for (int run = 0; run < runs; ++run) {
    installs.push_back(bench.time_installs(&peak_all));
    unzips.push_back(bench.time_unzip());
    if (installs.back() < 0 || unzips.back() < 0) return 1;
  }
  std::printf("%-40s", "install of all three (harness), ms:");
  for (double t : installs) std::printf(" %8.1f", t);
  std::printf("   median %8.1f\n", median(installs));
  std::printf("%-40s", "unzip -q of the same archives, ms:");
  for (double t : unzips) std::printf(" %8.1f", t);
  std::printf("   median %8.1f\n", median(unzips));
  std::printf("%-40s", "ratio, run by run:");
  for (int run = 0; run < runs; ++run) std::printf(" %8.2f", installs[run] / unzips[run]);
  std::printf("   of medians %5.2f (target <= 2)\n\n", median(installs) / median(unzips));

  const auto& largest = *std::max_element(
      packages.begin(), packages.end(),
      [](const Package& a, const Package& b) { return a.zip.size() < b.zip.size(); });
  const auto [idle, one] = bench.peak_of_one_install(largest);
  std::printf(
      "peak memory (VmHWM): harness started %.1f MiB; after installing %s (%.1f MB zip) "
      "%.1f MiB; after all three %.1f MiB\n\n",
      idle, largest.shape.folder, largest.zip.size() / 1e6, one, peak_all);

  // Everything is installed and current now. The first update fetches the manifest; the timed
  // ones find it cached.
  if (bench.time_installs(nullptr) < 0) return 1;
  auto harness = bench.start_harness();
  if (!harness || !bench.call(*harness, "addons_update", "{}")) return 1;
  bench.server().clear_log();
  std::vector<double> updates;
  for (int i = 0; i < update_calls; ++i) {
    const auto from = Clock::now();
    if (!bench.call(*harness, "addons_update", "{}")) return 1;
    updates.push_back(ms_since(from));
  }
  std::printf(
      "update, all current, manifest cached: %d calls, median %.2f ms, min %.2f, max %.2f "
      "(target <= 25); requests to the host meanwhile: %zu\n",
      update_calls, median(updates), *std::min_element(updates.begin(), updates.end()),
      *std::max_element(updates.begin(), updates.end()), bench.server().requests().size());

  if (trace) {
    const fs::path out = root / "trace.txt";
    const fs::path err = root / "strace-err.txt";
    const std::string pid = std::to_string(harness->pid());
    std::vector<std::string> args = {
        "strace", "-f", "-qq", "-e", "trace=open,openat,openat2", "-o", out.string(), "-p", pid};
    std::vector<char*> strace_argv;
    for (auto& a : args) strace_argv.push_back(a.data());
    strace_argv.push_back(nullptr);
    pid_t strace = -1;
    if (::posix_spawnp(&strace, "strace", nullptr, nullptr, strace_argv.data(), environ) != 0) {
      std::fprintf(stderr, "strace could not start\n");
      return 1;
    }
    std::this_thread::sleep_for(500ms);  // attached to every thread by then
    for (int i = 0; i < 3; ++i) {
      if (!bench.call(*harness, "addons_update", "{}")) return 1;
    }
    ::kill(strace, SIGINT);
    ::waitpid(strace, nullptr, 0);
    std::printf("\nopened under %s during 3 traced update calls:\n",
                bench.addons_dir().string().c_str());
    for (const auto& opened : opened_under(out, bench.addons_dir())) {
      std::printf("  %s\n", opened.c_str());
    }
    std::printf("requests to the host meanwhile: %zu\n", bench.server().requests().size());
  }
  harness->wait_exit();
  return 0;
}
