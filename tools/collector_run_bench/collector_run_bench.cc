// Times one whole collector run against the in-process fake product site, side by side with our
// reader's cold read and parse of the same collector file: the gathering job, the delivery (every
// batch sent and answered), the search add-on's feedback file and the trophy upload.
// Usage: collector_run_bench GAME_FOLDER DATA_FOLDER
//   GAME_FOLDER as tools/collector_bench/make_game.sh lays it out; DATA_FOLDER a fresh folder,
//   best on a memory-backed file system (/dev/shm), so the figures are the program's own work.
//   A game folder made with make_game.sh's --streams form holds the same records as one stream
//   or as many "older" entries of one client: run both to compare what the entries cost.
// Also reported: the ledger saves and the bytes they wrote, and the record digests computed.

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "account/site.h"
#include "base/file_buffer.h"
#include "collection/collection_step.h"
#include "luasv/luasv.h"
#include "net/http_client.h"
#include "runtime/clock.h"
#include "runtime/runtime.h"
#include "sightings/delivery/deliver.h"
#include "sightings/digest.h"
#include "sightings/jobs.h"
#include "sightings/ledger.h"
#include "tests/support/fake_site.h"

namespace {

namespace fs = std::filesystem;
namespace sightings = quorvane::sightings;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::optional<fs::path> collector_file(const fs::path& game) {
  std::error_code ec;
  for (const auto& account : fs::directory_iterator(game / "WTF" / "Account", ec)) {
    const fs::path file = account.path() / "SavedVariables" / "WowQuorvane.lua";
    if (fs::is_regular_file(file, ec)) return file;
  }
  return std::nullopt;
}

// Counts the ledger's replacements while the run goes on: each save ends in a rename onto
// "sightings-sent.json", after which the new file's size is what that save wrote. The creations
// of the temporary file are watched too, only so that two renames never follow each other in the
// queue: the kernel folds an event into an identical one still unread, and would lose saves.
class LedgerSaves {
 public:
  explicit LedgerSaves(const fs::path& archive) : archive_(archive) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) inotify_add_watch(fd_, archive.c_str(), IN_CREATE | IN_MOVED_TO);
    thread_ = std::thread([this] { watch(); });
  }
  ~LedgerSaves() {
    stop();
    if (fd_ >= 0) close(fd_);
  }
  // Reads what is still queued, then stops watching.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::uint64_t saves() const { return saves_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  // Waits in poll, not in a busy loop: the watcher must not take the time it measures.
  void watch() {
    alignas(inotify_event) char buffer[4096];
    pollfd ready{fd_, POLLIN, 0};
    while (fd_ >= 0) {
      const bool stopping = stop_;
      if (poll(&ready, 1, stopping ? 0 : 20) <= 0) {
        if (stopping) return;
        continue;
      }
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_MOVED_TO) != 0 && event->len > 0 &&
            std::string_view(event->name) == "sightings-sent.json") {
          ++saves_;
          std::error_code ec;
          const auto size = fs::file_size(archive_ / "sightings-sent.json", ec);
          if (!ec) bytes_ += size;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  fs::path archive_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> saves_{0};
  std::atomic<std::uint64_t> bytes_{0};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s GAME_FOLDER DATA_FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path game = argv[1];
  const fs::path archive = fs::path(argv[2]) / "archive";
  const auto file = collector_file(game);
  if (!file) {
    std::fprintf(stderr, "no WowQuorvane.lua under %s\n", game.c_str());
    return 1;
  }
  std::error_code ec;
  fs::create_directories(archive, ec);

  // Our reader's cold read and parse, first thing in the process.
  auto start = std::chrono::steady_clock::now();
  {
    auto bytes = quorvane::base::read_file_buffer(*file, std::size_t{1} << 31);
    if (!bytes) {
      std::fprintf(stderr, "cannot read %s\n", file->c_str());
      return 1;
    }
    auto doc = quorvane::luasv::parse_saved_variables(bytes->view(), {});
    if (!doc) {
      std::fprintf(stderr, "cannot parse %s\n", file->c_str());
      return 1;
    }
  }
  const double parse_s = seconds_since(start);

  quorvane::test::FakeSite site;
  auto clock = quorvane::runtime::system_clock();
  quorvane::runtime::Runtime runtime(clock);
  auto client = quorvane::net::http_client();
  if (!client) {
    std::fprintf(stderr, "no HTTP client: %s\n", client.error().c_str());
    return 1;
  }
  const quorvane::account::ApiSession session{site.base_url(), "bench-token", *client,
                                              quorvane::account::hashed_key("bench@example.org")};
  quorvane::wow::AddonDbCache addon_dbs(std::nullopt, *clock);
  std::mutex kills_mutex;
  sightings::KillCounterCache kills;
  const std::uint64_t now = clock->now_unix_secs();
  const auto same_user = [] { return true; };

  // A ledger made beforehand, as a real run finds one: its first save is not part of the run.
  if (auto made = sightings::load_sightings_ledger(archive); !made) {
    std::fprintf(stderr, "ledger: %s\n", made.error().c_str());
    return 1;
  }

  const std::uint64_t digests_before = sightings::record_digests_made();
  LedgerSaves saves(archive);
  start = std::chrono::steady_clock::now();
  auto collected = sightings::collect_sightings_task({.game = game,
                                                      .archive = archive,
                                                      .addon_dbs = addon_dbs,
                                                      .kills = {kills_mutex, kills},
                                                      .session_valid = true,
                                                      .delivery_due = true,
                                                      .share = true,
                                                      .now = now});
  if (!collected) {
    std::fprintf(stderr, "collect: %s\n", collected.error().c_str());
    return 1;
  }
  const double collect_s = seconds_since(start);
  std::size_t records = 0;
  for (const auto& stream : collected->streams) records += stream.facts.size();
  const std::size_t streams = collected->streams.size();
  const auto sources = collected->collections;

  const auto outcome = runtime.run_sync(sightings::deliver_sightings(
      runtime, sightings::DeliveryInputs{.streams = std::move(collected->streams),
                                         .session = session,
                                         .archive = archive,
                                         .imports = std::move(collected->imports),
                                         .game = game,
                                         .still_same_user = same_user,
                                         .now = now,
                                         .options = {}}));
  const double deliver_s = seconds_since(start) - collect_s;
  (void)sightings::write_search_sync_task(game, archive, true, now);
  const auto trophies = runtime.run_sync(quorvane::collection::upload_trophy_collection(
      runtime, std::span<const sightings::CollectionSource>(sources), archive, session, same_user,
      {}));
  const double run_s = seconds_since(start);
  saves.stop();
  const std::uint64_t ledger_saves = saves.saves();
  const std::uint64_t ledger_bytes = saves.bytes();
  const std::uint64_t digests = sightings::record_digests_made() - digests_before;

  std::size_t sent = 0;
  std::map<int, std::size_t> statuses;
  for (const auto& batch : site.sightings_batches()) ++sent, ++statuses[batch.status];
  for (const auto& [status, count] : statuses)
    std::printf("batches answered %d: %zu\n", status, count);
  std::printf("collector file: %s (%.3f MB), records gathered: %zu in %zu streams\n", file->c_str(),
              static_cast<double>(fs::file_size(*file, ec)) / 1e6, records, streams);
  std::printf("cold read and parse:                 %8.3f s\n", parse_s);
  std::printf("collector run:                       %8.3f s  (gathering %.3f s, delivery %.3f s)\n",
              run_s, collect_s, deliver_s);
  std::printf("run / cold parse:                    %8.2fx  (target at most 6x)\n",
              run_s / parse_s);
  std::printf("delivery outcome %d, batches sent %zu, trophy step code %d\n",
              static_cast<int>(outcome), sent, static_cast<int>(trophies.code));
  std::printf("ledger saves %llu, bytes written by them %.1f MB\n",
              static_cast<unsigned long long>(ledger_saves),
              static_cast<double>(ledger_bytes) / 1e6);
  std::printf("record digests %llu, per record gathered %.2f\n",
              static_cast<unsigned long long>(digests),
              records ? static_cast<double>(digests) / static_cast<double>(records) : 0.0);
  return 0;
}
