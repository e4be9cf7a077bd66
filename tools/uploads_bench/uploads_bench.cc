// The archive uploads over a year of daily snapshots, against the fake product site in this
// process on 127.0.0.1.
//
// A generator writes one account's archive: 365 snapshots of 20 characters (about 20 KB of JSON
// each) and a "settings" table, one character changing a day. Then:
//   - full upload from an empty state, runs repeated until one sends nothing: the bytes the site
//     received against the archive's bytes on disk (must stay under 10%), runs, parts, time and
//     the peak memory of the runs;
//   - a run when nothing changed: the bytes the process read meanwhile (from /proc/self/io, so an
//     upper bound that includes the state file; must stay under 1% of the archive) and its wall
//     and CPU time;
//   - the first trim over the year.
//
//   uploads_bench [--days N]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "account/saved.h"
#include "addons/manifest_cache.h"
#include "archive/archive.h"
#include "base/gzip.h"
#include "base/json.h"
#include "forever/maintenance.h"
#include "net/http_client.h"
#include "runtime/runtime.h"
#include "tests/support/fake_site.h"
#include "tests/support/test_files.h"
#include "uploads/upload_archives.h"

namespace {

namespace fs = std::filesystem;
using namespace quorvane;
using Wall = std::chrono::steady_clock;

constexpr int CHARACTERS = 20;
constexpr std::uint64_t SECS_PER_DAY = 86'400;
// 2026-01-01 00:00 UTC; the year before it is archived.
constexpr std::uint64_t TODAY = 1'767'225'600;

// ---- The generated archive ----

struct Character {
  std::string key;
  base::Map fields;
};

const char* const SYLLABLES[] = {"ka", "lo", "mir", "zen", "tha", "qu", "or",
                                 "va", "ne", "sel", "dra", "gon", "fi", "ra",
                                 "ul", "in", "ex",  "sto", "bel", "ith"};
const char* const SLOTS[] = {"head",     "neck",     "shoulder", "back",   "chest",   "wrist",
                             "hands",    "waist",    "legs",     "feet",   "finger1", "finger2",
                             "trinket1", "trinket2", "mainHand", "offHand"};

std::string made_up_name(std::mt19937& random) {
  std::string name;
  const int parts = 2 + static_cast<int>(random() % 2);
  for (int i = 0; i < parts; ++i) name += SYLLABLES[random() % std::size(SYLLABLES)];
  name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

// About 1 KB of compact JSON: what the add-on keeps of a character, gear and bags included.
base::Map character_fields(std::mt19937& random, const std::string& name, int day) {
  base::Map gear;
  for (const char* slot : SLOTS) {
    gear.append(slot, base::Map{{"id", static_cast<int>(18'000 + random() % 30'000)},
                                {"ilvl", static_cast<int>(60 + random() % 40)},
                                {"enchant", static_cast<int>(random() % 3'000)}});
  }
  base::List bags;
  for (int i = 0; i < 8; ++i) {
    bags.emplace_back(base::List{static_cast<int>(2'000 + random() % 20'000),
                                 static_cast<int>(1 + random() % 20)});
  }
  return base::Map{{"name", name},
                   {"realm", "Stormcrag"},
                   {"class", static_cast<int>(1 + random() % 11)},
                   {"race", static_cast<int>(1 + random() % 10)},
                   {"level", static_cast<int>(50 + random() % 11)},
                   {"money", static_cast<std::int64_t>(random() % 50'000'000)},
                   {"played", static_cast<std::int64_t>(day) * 3'600 + random() % 3'600},
                   {"gear", std::move(gear)},
                   {"bags", std::move(bags)},
                   {"identity", base::Map{{"guid", "Player-4395-0" + std::to_string(random())},
                                          {"battleTag", "Player#1234"}}}};
}

struct Archive {
  fs::path folder;
  std::size_t files = 0;
  std::uint64_t bytes = 0;       // on disk
  std::uint64_t json_bytes = 0;  // before compression
};

Archive generate(const fs::path& archive, int days) {
  std::mt19937 random(15);
  std::vector<Character> characters;
  for (int i = 0; i < CHARACTERS; ++i) {
    const std::string name = made_up_name(random);
    characters.push_back({name + "-Stormcrag", character_fields(random, name, 0)});
  }
  const base::Map settings{{"scale", 1.0},
                           {"minimap", base::Map{{"angle", 215}, {"hide", false}}},
                           {"tracking", base::List{"herbs", "ore"}}};

  Archive out{archive / "addon" / "Main"};
  fs::create_directories(out.folder);
  for (int d = 0; d < days; ++d) {
    const std::uint64_t saved_at =
        TODAY - static_cast<std::uint64_t>(days - d) * SECS_PER_DAY + 3'600;
    if (d > 0) {
      Character& changed = characters[static_cast<std::size_t>(d % CHARACTERS)];
      const std::string name(changed.fields.find("name")->as_string());
      changed.fields = character_fields(random, name, d);
    }
    base::Map by_key;
    for (const Character& c : characters) by_key.append(c.key, c.fields);
    base::Map db{{"characters", std::move(by_key)}, {"settings", settings}};
    const std::string text = base::to_json(
        base::Map{{"account", "Main"}, {"savedAt", saved_at}, {"zelvikDB", std::move(db)}});
    const std::string gz = *base::gzip_bytes(text);
    test::write_text(out.folder / (archive::day_name(saved_at) + ".json.gz"), gz);
    ++out.files;
    out.bytes += gz.size();
    out.json_bytes += text.size();
  }
  return out;
}

// ---- What the process spent ----

std::uint64_t proc_value(const char* file, const char* key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::string(key).size()));
  }
  return 0;
}

std::uint64_t bytes_read() {
  return proc_value("/proc/self/io", "rchar:");
}
std::uint64_t peak_rss_kib() {
  return proc_value("/proc/self/status", "VmHWM:");
}
void reset_peak_rss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

double seconds_since(Wall::time_point start) {
  return std::chrono::duration<double>(Wall::now() - start).count();
}

std::string kib(std::uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int days = 365;
  if (argc == 3 && std::string_view(argv[1]) == "--days") {
    days = std::stoi(argv[2]);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: uploads_bench [--days N]\n");
    return 2;
  }

  test::TempDir tmp;
  const fs::path data = tmp.path();
  const fs::path archive_folder = data / "archive";
  auto start = Wall::now();
  const Archive archive = generate(archive_folder, days);
  std::printf(
      "archive: %zu snapshots of %d characters, %s of JSON, %s on disk (generated in %.2f s)\n",
      archive.files, CHARACTERS, kib(archive.json_bytes).c_str(), kib(archive.bytes).c_str(),
      seconds_since(start));

  test::FakeSite site;
  auto clock = std::make_shared<runtime::ManualClock>(TODAY + 12 * 3'600);
  runtime::Runtime runtime(clock);
  account::Account account;
  account.account_path = data / "account.json";
  account.site_base_url = site.base_url();
  account.client = *net::http_client();
  if (!account::save_account(
          account, {"token-1", "player@example.org", "Player#1234", 1, site.base_url()})) {
    return 1;
  }
  account::AccountHost host{&runtime, nullptr, [](std::string_view, const base::Value&) {}};
  // The switch comes from the manifest on the site's own origin, as the application asks it.
  addons::ManifestCache manifests(clock);
  auto manifest_client = std::make_shared<const addons::AddonsClient>(
      addons::DownloadHosts{"quorvane.app", "", "", site.base_url()});
  uploads::UploadContext context{runtime, account, host, data, [&] {
                                   return addons::fetch_manifest_features(
                                       runtime, manifests, manifest_client,
                                       site.downloads().manifest_url());
                                 }};

  // Full upload from an empty state.
  reset_peak_rss();
  const auto full_start = Wall::now();
  const double full_cpu = cpu_seconds();
  int runs = 0;
  std::size_t parts = 0;
  std::uint64_t wire = 0;
  for (;;) {
    site.clear_uploads();
    const auto run_start = Wall::now();
    runtime.run_sync(uploads::upload_archives(context));
    ++runs;
    const auto received = site.uploads();
    std::uint64_t run_wire = 0;
    for (const auto& upload : received) run_wire += upload.wire_bytes;
    std::printf("  run %d: %zu parts, %s, %.2f s\n", runs, received.size(), kib(run_wire).c_str(),
                seconds_since(run_start));
    if (received.empty()) break;
    parts += received.size();
    wire += run_wire;
  }
  const double wire_share = 100.0 * static_cast<double>(wire) / static_cast<double>(archive.bytes);
  std::printf(
      "full upload: %d runs (the last sent nothing), %zu parts, %s sent = %.2f%% of the archive on "
      "disk (limit 10%%), %.2f s wall, %.2f s CPU, peak memory %s\n",
      runs, parts, kib(wire).c_str(), wire_share, seconds_since(full_start),
      cpu_seconds() - full_cpu, kib(peak_rss_kib() * 1024).c_str());

  // A run when nothing changed.
  site.clear_uploads();
  const std::uint64_t read_before = bytes_read();
  const double idle_cpu = cpu_seconds();
  const auto idle_start = Wall::now();
  runtime.run_sync(uploads::upload_archives(context));
  const double idle_wall = seconds_since(idle_start);
  const double idle_cpu_used = cpu_seconds() - idle_cpu;
  const std::uint64_t idle_read = bytes_read() - read_before;
  const double read_share =
      100.0 * static_cast<double>(idle_read) / static_cast<double>(archive.bytes);
  std::printf(
      "nothing changed: %zu parts sent, %s read = %.3f%% of the archive (limit 1%%), %.1f ms wall, "
      "%.1f ms CPU\n",
      site.uploads().size(), kib(idle_read).c_str(), read_share, idle_wall * 1e3,
      idle_cpu_used * 1e3);

  // The first trim over the year: every snapshot older than thirty days is read once and recorded.
  const auto trim_start = Wall::now();
  const double trim_cpu = cpu_seconds();
  forever::prune_and_trim_task(archive_folder, archive_folder / "forever", *clock);
  std::printf("first trim: %.2f s wall, %.2f s CPU\n", seconds_since(trim_start),
              cpu_seconds() - trim_cpu);

  const bool met = wire_share < 10.0 && read_share < 1.0 && site.uploads().empty();
  std::printf("%s\n", met ? "figures met" : "FIGURES NOT MET");
  return met ? 0 : 1;
}
