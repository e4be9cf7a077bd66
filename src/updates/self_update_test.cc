/*
 * Exercises the update work end to end against a local fake update host, a test signing key and a
 * manual clock. The fixture builds one UpdateEnv whose callbacks record events, restarts, window
 * showings and log lines into vectors under one mutex. The offer helpers script the description
 * and package replies. Tests either run a task to completion with run_sync, or spawn the
 * never-ending update task and poll with eventually. Assertions then look at the staged files, the
 * pending version, the program file and the recorded lines.
 */
#include "updates/self_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "runtime/clock.h"
#include "runtime/test_loop.h"
#include "tests/support/fake_server.h"
#include "tests/support/test_files.h"
#include "updates/staging.h"
#include "updates/test_signing.h"

namespace quorvane::updates {
namespace {

using quorvane::test::read_text;
using quorvane::test::write_text;

namespace fs = std::filesystem;
using quorvane::test::FakeServer;
using quorvane::test::LoggedRequest;
using quorvane::test::Reply;

// The literal is split because a hex escape takes every hex digit that follows; written as one
// piece, the E would become part of the escape.
constexpr std::string_view NEW_PROGRAM =
    "\x7f"
    "ELF the new program";

using runtime::test::eventually;

// The update work over a temporary data folder, a test key, a local update host and a manual
// clock; events, restarts, window showings and diagnostic lines are recorded.
class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program lives under root_/bin with mode 0755, so the install tests can check that the
    // mode survives replacement.
    program_ = root_ / "bin" / "quorvane";
    write_text(program_, "old program");
    fs::permissions(program_, fs::perms(0755));

    // Built once per test. Tests that need a different folder or program path copy *env_ into a
    // new UpdateEnv and change one field, keeping the same Updates state and recorders. The
    // handlers in offer() answer at /app/update/linux-x86_64.json, so the tests rely on the
    // endpoint's placeholders expanding to that name.
    auto env = std::make_shared<UpdateEnv>(UpdateEnv{
        .runtime = *runtime_,
        .updates = std::make_shared<Updates>(),
        .update_dir = update_dir(root_ / "data"),
        .settings = {.endpoints = {server_->base_url() + "/app/update/{{target}}-{{arch}}.json"},
                     .pubkey = key_.pubkey(),
                     .program_path = program_},
        .emit = [this](std::string_view e) { record(events_, std::string(e)); },
        .show_main_window = [this] { record(shown_, "main"); },
        .restart = [this] { record(restarts_, "restart"); },
        .log = [this](std::string_view line) { record(lines_, std::string(line)); },
    });
    env_ = env;
  }
  void TearDown() override {
    // The host first: a request still waiting on it ends, so the runtime has nothing to wait for.
    server_.reset();
    // The runtime is reset here, while the temporary folder and recorders still exist, so no task
    // outlives what it writes to.
    runtime_.reset();
  }

  // The recorders fire from tasks the runtime runs while the test thread may be polling the same
  // vectors, so both sides take mutex_.
  void record(std::vector<std::string>& to, std::string what) {
    std::lock_guard lock(mutex_);
    to.push_back(std::move(what));
  }
  // Returns a copy made under the lock, so assertions work on a snapshot rather than a vector that
  // may still grow.
  std::vector<std::string> taken(const std::vector<std::string>& from) {
    std::lock_guard lock(mutex_);
    return from;
  }

  // The update host offers `version`, signed as given, and serves `package`.
  void offer(std::string_view version, std::string_view package, std::string signature) {
    // The description names one linux-x86_64 platform whose url points back at this host's
    // /package/<version>. The case loops re-offer the same paths with new bodies and expect the
    // new replies, so a later registration takes over.
    server_->on(
        "GET", "/app/update/linux-x86_64.json",
        Reply{
            .body =
                R"({"version":")" + std::string(version) +
                R"(","notes":"","pub_date":"2026-01-01T00:00:00Z","platforms":{"linux-x86_64":{"signature":")" +
                signature + R"(","url":")" + server_->base_url() + "/package/" +
                std::string(version) + R"("}}})"});
    server_->on("GET", "/package/" + std::string(version),
                Reply{.body = std::string(package), .content_type = "application/octet-stream"});
  }
  // The default offer signs NEW_PROGRAM with the fixture key, so the package passes verification.
  void offer(std::string_view version) { offer(version, NEW_PROGRAM, key_.sign(NEW_PROGRAM)); }
  void offer_nothing() {
    // A 204 reply means no update is offered: the check succeeds with an empty result, and nothing
    // is staged or pending.
    server_->on("GET", "/app/update/linux-x86_64.json", Reply{.status = 204});
  }

  std::size_t downloads() {
    std::size_t n = 0;
    // Only package fetches count; description requests are ignored. Tests call clear_log between
    // cases so the count covers one case.
    for (const auto& r : server_->requests()) n += r.path.starts_with("/package/");
    return n;
  }
  fs::path staged(std::string_view version) {
    // The result is dereferenced unchecked, so this is only for versions that have a staged name.
    // Tests that pass such versions call install_staged_update directly.
    return *staged_update_path(env_->update_dir, version);
  }
  std::optional<std::string> pending() { return pending_update(*env_->updates); }
  void clear_pending() {
    std::lock_guard lock(env_->updates->mutex);
    env_->updates->pending_version.reset();
  }
  void run(runtime::Task<void> task) { runtime_->run_sync(std::move(task)); }

  quorvane::test::TempDir tmp_;
  const fs::path root_ = tmp_.path();
  fs::path program_;
  test::TestKey key_;
  // The clock moves only when advanced, so CHECK_INTERVAL sleeps and the start-check deadline fire
  // under test control. sleepers() counts the tasks currently waiting on it.
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>();
  std::unique_ptr<runtime::Runtime> runtime_ = std::make_unique<runtime::Runtime>(clock_);
  std::unique_ptr<FakeServer> server_ = std::make_unique<FakeServer>();
  EnvPtr env_;
  std::mutex mutex_;
  std::vector<std::string> events_, shown_, restarts_, lines_;
};

TEST_F(SelfUpdate, AGoodPackageIsStagedAndAnnounced) {
  // The older package file is removed by the purge after staging, while the sub-folder and its
  // contents are left alone.
  write_text(env_->update_dir / "Quorvane-0.1.18.update", "an older kept package");
  write_text(env_->update_dir / "old" / "inside", "a sub-folder survives");
  offer("0.2.0");

  run(check_and_stage_update(env_));

  EXPECT_EQ(read_text(staged("0.2.0")), NEW_PROGRAM);
  EXPECT_FALSE(fs::exists(env_->update_dir / "Quorvane-0.2.0.part"));
  EXPECT_FALSE(fs::exists(env_->update_dir / "Quorvane-0.1.18.update"));
  EXPECT_TRUE(fs::exists(env_->update_dir / "old" / "inside"));
  EXPECT_EQ(pending(), "0.2.0");
  EXPECT_EQ(taken(events_), std::vector<std::string>{"update-ready"});
  EXPECT_TRUE(taken(lines_).empty());
}

// In each case the download step rejects the package (the line says download), so neither the
// staged name nor the download name is written. Nothing is ever staged, so each case downloads
// again.
TEST_F(SelfUpdate, APackageThatFailsItsSignatureIsNeverStaged) {
  test::TestKey other;
  struct Case {
    const char* name;
    std::string package;
    std::string signature;
    std::string line;
  };
  const std::string tampered = std::string(NEW_PROGRAM) + " with a little extra";
  // The bad-comment case signs one trusted comment but sends a different one, so the global
  // signature over the comment fails.
  const Case cases[] = {
      {"tampered package", tampered, key_.sign(NEW_PROGRAM),
       "update: download 0.2.0: the signature does not match the data"},
      {"wrong key id", std::string(NEW_PROGRAM), key_.sign(NEW_PROGRAM, {.key_id = other.key_id()}),
       "update: download 0.2.0: the signature was made with another key"},
      {"bad trusted comment", std::string(NEW_PROGRAM),
       key_.sign(NEW_PROGRAM, {.trusted_comment = "timestamp:2\tfile:evil",
                               .globally_signed_comment = "timestamp:1\tfile:Quorvane"}),
       "update: download 0.2.0: the trusted comment does not match its signature"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mutex_);
      // Lines are cleared per case, so each case must produce exactly its own single line.
      lines_.clear();
    }
    offer("0.2.0", c.package, c.signature);
    run(check_and_stage_update(env_));
    EXPECT_EQ(taken(lines_), std::vector<std::string>{c.line}) << c.name;
    EXPECT_FALSE(fs::exists(staged("0.2.0"))) << c.name;
    EXPECT_FALSE(fs::exists(env_->update_dir / "Quorvane-0.2.0.part")) << c.name;
  }
  EXPECT_EQ(pending(), std::nullopt);
  EXPECT_TRUE(taken(events_).empty());
}

// Every failure here happens before a package is kept. No purge runs, so "keep-me" in the update
// folder must survive every case.
TEST_F(SelfUpdate, CheckAndStageFailuresLeaveEverythingAsItWas) {
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string line;
  };
  // In the escape case the raw JSON holds an escaped backslash and a \n escape, so the decoded
  // version carries a real backslash and line feed. Both reach the log only in their escaped \x5c
  // and \x0a form, keeping the entry on one line.
  const Case cases[] = {
      {"check fails",
       [&] { server_->on("GET", "/app/update/linux-x86_64.json", Reply{.status = 503}); },
       "update: check: no valid update description could be fetched: the update description "
       "request failed with status: 503 Service Unavailable"},
      {"version without a staged name", [&] { offer("0.2.0+linux"); },
       "update: unexpected version 0.2.0+linux"},
      {"a version to escape", [&] { offer(R"(0.2.0+a\\b\n)"); },
       "update: check: no valid update description could be fetched: the update description's "
       "version is not a semantic version: 0.2.0+a\\x5cb\\x0a"},
      {"download status",
       [&] {
         offer("0.2.0");
         // Registered after offer(), this replaces the package reply, so only the download step
         // fails.
         server_->on("GET", "/package/0.2.0", Reply{.status = 404});
       },
       "update: download 0.2.0: Download request failed with status: 404 Not Found"},
  };
  write_text(env_->update_dir / "keep-me", "x");
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mutex_);
      lines_.clear();
    }
    c.script();
    run(check_and_stage_update(env_));
    EXPECT_EQ(taken(lines_), std::vector<std::string>{c.line}) << c.name;
    EXPECT_TRUE(fs::exists(env_->update_dir / "keep-me")) << c.name;
  }
  EXPECT_EQ(downloads(), 1u);  // only the download whose status was refused
  EXPECT_EQ(pending(), std::nullopt);
  EXPECT_TRUE(taken(events_).empty());
}

TEST_F(SelfUpdate, AKeepFailureIsReportedAndNothingIsAnnounced) {
  // The update folder is placed under a regular file, so creating it fails inside the keep step,
  // after a successful download.
  offer("0.2.0");
  // The update folder cannot be created under a file.
  write_text(root_ / "data" / "update-file", "x");
  auto env = std::make_shared<UpdateEnv>(*env_);
  env->update_dir = root_ / "data" / "update-file" / "update";
  run(check_and_stage_update(env));
  auto lines = taken(lines_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("update: keep 0.2.0: ")) << lines[0];
  EXPECT_EQ(pending(), std::nullopt);
  EXPECT_TRUE(taken(events_).empty());
}

// A regular file at the staged name counts as staged whatever it holds. Its content is only
// verified at install, so "kept earlier" is announced without a download.
TEST_F(SelfUpdate, AnAlreadyStagedPackageIsAnnouncedWithoutADownload) {
  offer("0.2.0");
  write_text(staged("0.2.0"), "kept earlier");
  write_text(env_->update_dir / "stray", "x");
  run(check_and_stage_update(env_));
  EXPECT_EQ(downloads(), 0u);
  EXPECT_EQ(pending(), "0.2.0");
  EXPECT_EQ(taken(events_), std::vector<std::string>{"update-ready"});
  EXPECT_TRUE(fs::exists(env_->update_dir / "stray"));  // no purge on this path
}

// Each non-regular entry at the staged name is reported and the package fetched again. The keep
// then replaces the entry itself (rmdir for an empty folder, rename over a link or pipe). A folder
// with contents makes the keep fail and stays as it was.
TEST_F(SelfUpdate, OnlyARegularFileAtTheStagedNameCountsAsStaged) {
  offer("0.2.0");
  const fs::path elsewhere = root_ / "elsewhere";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> place;
    bool kept;
  };
  const Case cases[] = {
      {"empty folder", [](const fs::path& at) { fs::create_directories(at); }, true},
      {"link to a file", [&](const fs::path& at) { fs::create_symlink(elsewhere / "file", at); },
       true},
      {"link to a folder", [&](const fs::path& at) { fs::create_symlink(elsewhere, at); }, true},
      {"pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }, true},
      {"folder with something in it",
       [](const fs::path& at) { write_text(at / "inside", "not ours to delete"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(elsewhere / "file", "untouched");
    // The folder is made first because a link or pipe cannot be created in a missing parent.
    fs::create_directories(env_->update_dir);
    c.place(staged("0.2.0"));
    // With the log cleared per case, the single expected download is this case's own.
    server_->clear_log();
    {
      std::lock_guard lock(mutex_);
      lines_.clear();
      events_.clear();
    }

    run(check_and_stage_update(env_));

    EXPECT_EQ(downloads(), 1u);
    auto lines = taken(lines_);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "update: " + staged("0.2.0").native() + " is not a staged package");
    EXPECT_FALSE(fs::exists(env_->update_dir / "Quorvane-0.2.0.part"));
    // What a link pointed at is never written through nor deleted.
    EXPECT_EQ(read_text(elsewhere / "file"), "untouched");
    if (c.kept) {
      EXPECT_EQ(lines.size(), 1u);
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(staged("0.2.0"))));
      EXPECT_EQ(read_text(staged("0.2.0")), NEW_PROGRAM);
      EXPECT_EQ(pending(), "0.2.0");
      EXPECT_EQ(taken(events_), std::vector<std::string>{"update-ready"});
    } else {
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_TRUE(lines[1].starts_with("update: keep 0.2.0: ")) << lines[1];
      EXPECT_EQ(read_text(staged("0.2.0") / "inside"), "not ours to delete");
      EXPECT_EQ(pending(), std::nullopt);
      EXPECT_TRUE(taken(events_).empty());
    }
    // remove_all deletes a link itself, not what it points at, so elsewhere/file stays for the
    // next case. The pending version is cleared so each case starts with nothing pending.
    fs::remove_all(staged("0.2.0"));
    clear_pending();
  }
}

TEST_F(SelfUpdate, ConcurrentChecksFetchThePackageOnce) {
  using namespace asio::experimental::awaitable_operators;
  offer("0.2.0");
  // The first download is held until a second one asks for the package as well, which is the
  // fault this looks for. When the first downloader holds the check lock instead, the second
  // caller can only be waiting for it, and the download goes on at once.
  std::mutex gate;
  std::condition_variable asked_again;
  std::size_t asking = 0;
  server_->on("GET", "/package/0.2.0", [&](const LoggedRequest&) {
    // When another caller holds the check lock, this download is already serialised and returns at
    // once. Otherwise it waits for a second fetch of the same package, which would make
    // downloads() read 2.
    const bool serialised = !env_->updates->check_lock.try_lock().has_value();
    std::unique_lock lock(gate);
    ++asking;
    asked_again.notify_all();
    // The bound only keeps a broken build from hanging.
    asked_again.wait_for(lock, std::chrono::seconds(20), [&] { return serialised || asking >= 2; });
    return Reply{.body = std::string(NEW_PROGRAM), .content_type = "application/octet-stream"};
  });
  struct Case {
    const char* name;
    std::function<runtime::Task<void>(EnvPtr)> second;
  };
  // update_restart runs its own check without the lock, but it reaches a download only through
  // check_and_stage_update, which waits its turn.
  const Case cases[] = {
      {"another periodic check", check_and_stage_update},
      {"the restart command", update_restart},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The update folder is removed so the second case must download again rather than find the
    // first case's package staged.
    fs::remove_all(env_->update_dir);
    server_->clear_log();
    clear_pending();
    {
      std::lock_guard lock(gate);
      asking = 0;
    }

    // Both start on one strand, the periodic check first, so the second caller arrives while
    // the first one works. Like the application, each caller builds its own environment over the
    // one `Updates` state.
    run(check_and_stage_update(env_) && c.second(std::make_shared<UpdateEnv>(*env_)));

    EXPECT_EQ(downloads(), 1u);
    EXPECT_EQ(read_text(staged("0.2.0")), NEW_PROGRAM);
    EXPECT_EQ(pending(), "0.2.0");
    EXPECT_TRUE(taken(lines_).empty());
  }
}

// The staged file is read back, checked against the signature, and written over the program with
// its 0755 mode kept. Restart is requested exactly once.
TEST_F(SelfUpdate, InstallVerifiesTheKeptFileAgainAndRestarts) {
  const std::string signature = key_.sign(NEW_PROGRAM);
  write_text(staged("0.2.0"), NEW_PROGRAM);
  bool installed = runtime_->run_sync(
      install_staged_update(env_, UpdateRecord{.version = "0.2.0", .signature = signature}));
  EXPECT_TRUE(installed);
  EXPECT_EQ(read_text(program_), NEW_PROGRAM);
  EXPECT_EQ(fs::status(program_).permissions(), fs::perms(0755));
  EXPECT_EQ(taken(restarts_).size(), 1u);
  EXPECT_TRUE(taken(lines_).empty());
}

// Every kind of mismatch, including a signature that is not even decodable, gives the same line
// and deletes the staged file. The program stays "old program" and no restart is asked for.
TEST_F(SelfUpdate, AKeptFileThatNoLongerMatchesIsDeletedInsteadOfInstalled) {
  test::TestKey other;
  struct Case {
    const char* name;
    std::string on_disk;
    std::string signature;
  };
  const Case cases[] = {
      {"altered on disk", std::string(NEW_PROGRAM) + "!", key_.sign(NEW_PROGRAM)},
      {"wrong key id", std::string(NEW_PROGRAM),
       key_.sign(NEW_PROGRAM, {.key_id = other.key_id()})},
      {"bad trusted comment", std::string(NEW_PROGRAM),
       key_.sign(NEW_PROGRAM, {.trusted_comment = "x", .globally_signed_comment = "y"})},
      {"signature not base64", std::string(NEW_PROGRAM), "%%%"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mutex_);
      lines_.clear();
    }
    write_text(staged("0.2.0"), c.on_disk);
    bool installed = runtime_->run_sync(
        install_staged_update(env_, UpdateRecord{.version = "0.2.0", .signature = c.signature}));
    EXPECT_FALSE(installed) << c.name;
    EXPECT_EQ(taken(lines_),
              std::vector<std::string>{"update: the kept 0.2.0 doesn't match its signature"})
        << c.name;
    EXPECT_FALSE(fs::exists(staged("0.2.0"))) << c.name;
  }
  EXPECT_EQ(read_text(program_), "old program");
  EXPECT_TRUE(taken(restarts_).empty());
}

TEST_F(SelfUpdate, InstallFailureAndMissingFile) {
  const std::string signature = key_.sign(NEW_PROGRAM);
  // Nothing kept, or a version without a staged name: nothing happens, silently.
  for (const char* version : {"0.2.0", "0.2.0+x"}) {
    EXPECT_FALSE(runtime_->run_sync(
        install_staged_update(env_, UpdateRecord{.version = version, .signature = signature})));
  }
  EXPECT_TRUE(taken(lines_).empty());

  write_text(staged("0.2.0"), NEW_PROGRAM);
  auto env = std::make_shared<UpdateEnv>(*env_);
  // With the program path pointing at a missing file, the verified package cannot be installed.
  // The install error is logged, and the staged file is deleted like a mismatching one.
  env->settings.program_path = root_ / "bin" / "absent";
  EXPECT_FALSE(runtime_->run_sync(
      install_staged_update(env, UpdateRecord{.version = "0.2.0", .signature = signature})));
  auto lines = taken(lines_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("update: install 0.2.0: cannot read ")) << lines[0];
  EXPECT_FALSE(fs::exists(staged("0.2.0")));
  EXPECT_TRUE(taken(restarts_).empty());
}

TEST_F(SelfUpdate, WithNothingStagedTheWindowShowsAtOnceAndChecksRepeatEveryTwelveHours) {
  // With an empty update folder no start check runs, so the window shows at once and the first
  // periodic check starts.
  offer_nothing();
  runtime_->spawn(update_check_task(env_));
  // One sleeper means the loop has finished its first check and is waiting out CHECK_INTERVAL.
  ASSERT_TRUE(eventually([&] { return clock_->sleepers() == 1; }));
  EXPECT_EQ(taken(shown_).size(), 1u);
  EXPECT_EQ(server_->requests().size(), 1u);

  // One second short of the interval the loop must still be asleep, with no new request. The final
  // second then wakes it into a check that finds 0.2.0.
  clock_->advance(CHECK_INTERVAL - std::chrono::seconds(1));
  EXPECT_EQ(server_->requests().size(), 1u);
  offer("0.2.0");
  clock_->advance(std::chrono::seconds(1));
  // Both conditions are polled, so the check and staging have finished and the loop is asleep
  // again.
  ASSERT_TRUE(eventually([&] { return pending().has_value() && clock_->sleepers() == 1; }));
  EXPECT_EQ(pending(), "0.2.0");
  EXPECT_EQ(taken(shown_).size(), 1u);
}

// The kept package is still offered, so the start check purges the older file, reinstalls from
// disk and requests the restart. The recorder returns normally, so the task goes on to show the
// window.
TEST_F(SelfUpdate, StartCheckInstallsAKeptPackageThatIsStillOffered) {
  offer("0.2.0");
  write_text(staged("0.2.0"), NEW_PROGRAM);
  write_text(env_->update_dir / "Quorvane-0.1.18.update", "older");
  runtime_->spawn(update_check_task(env_));
  ASSERT_TRUE(eventually([&] { return !taken(shown_).empty(); }));
  EXPECT_EQ(read_text(program_), NEW_PROGRAM);
  EXPECT_EQ(taken(restarts_).size(), 1u);
  EXPECT_FALSE(fs::exists(env_->update_dir / "Quorvane-0.1.18.update"));
}

// Each case spawns another never-ending update task. Tasks counts them, because every earlier loop
// stays asleep on the clock.
TEST_F(SelfUpdate, StartCheckDropsKeptPackagesThatAreNoLongerOffered) {
  struct Case {
    const char* name;
    bool newer_offered;
  };
  std::size_t tasks = 0;
  for (const auto& c : {Case{"nothing offered", false}, Case{"a newer version offered", true}}) {
    write_text(staged("0.2.0"), NEW_PROGRAM);
    if (c.newer_offered) {
      // With 0.3.0 offered, the purge keeps only the name for 0.3.0, so the kept 0.2.0 goes. The
      // install of 0.3.0 finds nothing and quietly fails, and the periodic check that follows
      // downloads 0.3.0.
      offer("0.3.0");
    } else {
      offer_nothing();
    }
    runtime_->spawn(update_check_task(env_));
    ++tasks;
    // The start check's deadline is a sleeper too: first the showing, then the task's first
    // periodic check has ended when it sleeps.
    ASSERT_TRUE(eventually([&] { return taken(shown_).size() == tasks; })) << c.name;
    ASSERT_TRUE(eventually([&] { return clock_->sleepers() == tasks; })) << c.name;
    EXPECT_FALSE(fs::exists(staged("0.2.0"))) << c.name;
    EXPECT_EQ(read_text(program_), "old program") << c.name;
    // After a newer offer the periodic check that follows has fetched it.
    EXPECT_EQ(fs::exists(staged("0.3.0")), c.newer_offered) << c.name;
  }
  EXPECT_TRUE(taken(lines_).empty());
  EXPECT_TRUE(taken(restarts_).empty());
}

TEST_F(SelfUpdate, StartCheckGivesUpWhenTheHostDoesNotAnswerInTime) {
  std::promise<void> release;
  auto released = release.get_future().share();
  // The handler blocks its request until release, so the start check cannot answer before the
  // deadline.
  server_->on("GET", "/app/update/linux-x86_64.json", [released](const LoggedRequest&) {
    released.wait();
    return Reply{.status = 204};
  });
  write_text(staged("0.2.0"), NEW_PROGRAM);
  runtime_->spawn(update_check_task(env_));
  // The deadline is the only sleeper until the window has been shown.
  ASSERT_TRUE(eventually([&] { return clock_->sleepers() == 1 && !server_->requests().empty(); }));
  EXPECT_TRUE(taken(shown_).empty());
  // Advancing by the limit fires the deadline. The start check gives up and keeps the staged file,
  // and the task moves on to show the window.
  clock_->advance(START_CHECK_LIMIT);
  ASSERT_TRUE(eventually([&] { return !taken(shown_).empty(); }));
  EXPECT_EQ(taken(lines_), std::vector<std::string>{"update: check at start: no answer in time"});
  EXPECT_TRUE(fs::exists(staged("0.2.0")));
  // Releasing lets the still-blocked request finish, since the dropped check task is still waiting
  // on it.
  release.set_value();
}

TEST_F(SelfUpdate, StartCheckErrorIsReportedAndTheWindowShown) {
  // A 500 reply makes the start check fail with an error, not time out. The staged file is kept
  // and the window still shown.
  server_->on("GET", "/app/update/linux-x86_64.json", Reply{.status = 500});
  write_text(staged("0.2.0"), NEW_PROGRAM);
  runtime_->spawn(update_check_task(env_));
  ASSERT_TRUE(eventually([&] { return !taken(shown_).empty(); }));
  auto lines = taken(lines_);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines[0].starts_with("update: check at start: no valid update description"))
      << lines[0];
  EXPECT_TRUE(fs::exists(staged("0.2.0")));
}

// With no offer at restart, the pending version is cleared and a second update-ready announces
// that. The follow-up check then finds nothing to stage.
TEST_F(SelfUpdate, RestartWithoutAnOfferClearsThePendingVersion) {
  offer("0.2.0");
  run(check_and_stage_update(env_));
  ASSERT_EQ(pending(), "0.2.0");
  offer_nothing();
  run(update_restart(env_));
  EXPECT_EQ(pending(), std::nullopt);
  EXPECT_EQ(taken(events_), (std::vector<std::string>{"update-ready", "update-ready"}));
  EXPECT_TRUE(taken(restarts_).empty());
}

// The install path returns before clearing anything, so the pending version stays and only the
// staging's one update-ready is recorded.
TEST_F(SelfUpdate, RestartInstallsTheOfferedStagedPackage) {
  offer("0.2.0");
  run(check_and_stage_update(env_));
  run(update_restart(env_));
  EXPECT_EQ(read_text(program_), NEW_PROGRAM);
  EXPECT_EQ(taken(restarts_).size(), 1u);
  EXPECT_EQ(pending(), "0.2.0");
  EXPECT_EQ(taken(events_).size(), 1u);
}

TEST_F(SelfUpdate, UpdateUrlOverrideReplacesTheEndpoints) {
  offer_nothing();
  // The override body gives a version directly, with a signature of "s". The check only reads the
  // description, so the signature is not verified here.
  server_->on("GET", "/override.json",
              Reply{.body = R"({"version":"0.2.0","url":")" + server_->base_url() +
                            R"(/package/0.2.0","signature":"s"})"});
  auto env = std::make_shared<UpdateEnv>(*env_);
  struct Case {
    std::string value;
    bool used;
  };
  // Only the first value, with its surrounding spaces and line feed, is used. The others are
  // ignored, and the fixture's endpoints answer 204, leaving the check empty.
  const Case cases[] = {
      {"  " + server_->base_url() + "/override.json \n", true},
      {"http://127.0.0.1/override.json", false},  // no port
      {"http://example.org/override.json", false},
      {"ftp://127.0.0.1:1/override.json", false},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(setenv("QUORVANE_UPDATE_URL", c.value.c_str(), 1), 0);
    auto checked = runtime_->run_sync(build_updater_and_check(env, std::chrono::seconds(10)));
    // The variable is unset before the assertions, so a failing case cannot leak the override into
    // later cases or tests.
    unsetenv("QUORVANE_UPDATE_URL");
    ASSERT_TRUE(checked.has_value()) << c.value << checked.error();
    EXPECT_EQ(checked->has_value(), c.used) << c.value;
  }
}

}  // namespace
}  // namespace quorvane::updates
