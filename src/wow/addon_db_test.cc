/*
 * Tests the add-on database cache: loads of Zelvik.lua through load_addon_db and load_addon_dbs,
 * the file stamp that decides when a file is read again, and the daily gzip snapshots under the
 * archive root, including when they are skipped. They also cover the error lines on standard error
 * and many callers loading at once. The fixture writes SavedVariables files under a temporary game
 * folder with fixed modification times. It runs a manual clock set to noon, so snapshot day names
 * and savedAt values are known. ReadGate, hooked in through after_read, holds each read so that
 * callers started together by run_together all reach the loader before the first read ends.
 */
#include "wow/addon_db.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

#include "archive/archive.h"
#include "base/files.h"
#include "base/gzip.h"
#include "base/json.h"
#include "wow/game_folder_fixture.h"

namespace quorvane::wow {
namespace {

namespace fs = std::filesystem;
using testing::put_file;
using testing::saved_variables;
using testing::set_mtime;

using namespace std::chrono_literals;

// Seconds in a day, used to move the manual clock on to the next day's snapshot.
constexpr std::uint64_t DAY = 86400;
constexpr std::uint64_t NOON_2025_01_31 = 1738324800;  // 2025-01-31 12:00:00 UTC

// Counts the reads the cache makes and holds each one until `expected` reads have begun or `hold`
// has passed, so that callers started together are all in the loader before the first read ends.
class ReadGate {
 public:
  // hold bounds the wait of each read. In tests where callers share a single read, expected is
  // never reached, so that read waits out the whole hold and then goes on, which leaves the other
  // callers time to join it.
  ReadGate(int expected, std::chrono::milliseconds hold) : expected_(expected), hold_(hold) {}

  // The number of this read, from 1.
  int arrive() {
    std::unique_lock lock(mutex_);
    // The read is counted and announced before this one waits, so reads already held see the new
    // count and may stop waiting.
    const int number = ++reads_;
    changed_.notify_all();
    // wait_for returns the predicate's value: true when all expected reads began within the hold,
    // false when the hold ran out first.
    if (changed_.wait_for(lock, hold_, [&] { return reads_ >= expected_; })) ++met_;
    return number;
  }
  int reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  // Reads that saw all `expected` reads begin before their hold ran out.
  int met() {
    std::lock_guard lock(mutex_);
    return met_;
  }

 private:
  const int expected_;
  const std::chrono::milliseconds hold_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int reads_ = 0;
  int met_ = 0;
};

// Runs `work(i)` on `n` threads that start together, and waits for them.
template <class F>
void run_together(int n, F work) {
  // Each thread waits at the latch until all n have arrived, so the work starts as close together
  // as the threads allow.
  std::latch start(n);
  // The jthreads join when this vector goes out of scope at the end of the function; that is how
  // run_together waits.
  std::vector<std::jthread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      work(i);
    });
  }
}

class AddonDbTest : public ::testing::Test {
 protected:
  fs::path game() const { return dir_.path() / "game"; }
  // The cache of the fixture archives into archive/addon below the temporary folder.
  fs::path archive_root() const { return dir_.path() / "archive" / "addon"; }
  fs::path account_archive(std::string_view folder) const { return archive_root() / folder; }

  // Writes an account's Zelvik.lua with a fixed modification time.
  fs::path write_db(std::string_view account, std::string_view lua,
                    std::int64_t mtime = 1'700'000'000) {
    const fs::path path = saved_variables(game(), account);
    put_file(path, lua);
    // A fixed modification time keeps the stamp predictable: the cache reads a file again only
    // when its modification second or byte size changes.
    set_mtime(path, mtime);
    return path;
  }

  std::vector<std::string> snapshot_days(std::string_view folder) const {
    std::vector<std::string> out;
    for (const auto& day : archive::list_archive_days(account_archive(folder))) {
      out.push_back(day.day);
    }
    return out;
  }

  std::string snapshot_json(std::string_view folder, std::string_view day) const {
    auto bytes =
        base::read_file(account_archive(folder) / (std::string(day) + ".json.gz"), 1 << 24);
    if (!bytes) return "unreadable: " + bytes.error();
    // Returns a readable marker instead of failing when the snapshot is missing or not gzip, so a
    // failed comparison shows what went wrong.
    return base::gunzip_bytes(*bytes, 1 << 24).value_or("not gzip");
  }

  testing::TempDir dir_;
  runtime::ManualClock clock_{NOON_2025_01_31};
  // Declared after dir_ and clock_, so both already exist when the cache is built from them.
  AddonDbCache cache_{archive_root(), clock_};
};

TEST_F(AddonDbTest, FreshLoadCachesAndWritesTodaysSnapshot) {
  // Keys are given out of order and another global is present. Only ZelvikDB is kept, and its JSON
  // comes out with sorted keys.
  const fs::path path = write_db("Acc#1", R"(ZelvikDB = { ["b"] = 1, ["a"] = { 1.5, "t" } }
Other = { ["big"] = true })");
  auto first = load_addon_db(cache_, path);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(base::to_json(**first), R"({"a":[1.5,"t"],"b":1})");

  // The unchanged file is a hit: the same shared value, nothing read again.
  auto second = load_addon_db(cache_, path);
  ASSERT_TRUE(second.has_value());
  // The same pointer: the second load was answered from the cache entry.
  EXPECT_EQ(first->get(), second->get());

  // The folder name is sanitized; the snapshot keeps the account's real name.
  EXPECT_EQ(snapshot_days("Acc_1"), (std::vector<std::string>{"2025-01-31"}));
  // savedAt is the clock's current second, not the file's modification time.
  EXPECT_EQ(snapshot_json("Acc_1", "2025-01-31"),
            R"({"account":"Acc#1","savedAt":1738324800,"zelvikDB":{"a":[1.5,"t"],"b":1}})");
  auto raw = base::read_file(account_archive("Acc_1") / "2025-01-31.json.gz", 1 << 20);
  ASSERT_TRUE(raw.has_value());
  // The file on disk is gzip and must begin with exactly these ten header bytes.
  EXPECT_EQ(raw->substr(0, 10), std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\xFF", 10));
}

TEST_F(AddonDbTest, StampDecidesWhenTheFileIsReadAgain) {
  const fs::path path = write_db("A", "ZelvikDB = { 1 }", 1'700'000'000);
  auto original = load_addon_db(cache_, path).value();

  // Same second, same length, different bytes: not noticed.
  write_db("A", "ZelvikDB = { 2 }", 1'700'000'000);
  // Only the part below one second changes, and the stamp keeps whole seconds, so the cached value
  // is returned even though the bytes differ.
  set_mtime(path, 1'700'000'000, 900'000'000);
  EXPECT_EQ(load_addon_db(cache_, path).value().get(), original.get());

  // Same second, another length: noticed.
  write_db("A", "ZelvikDB = { 33 }", 1'700'000'000);
  auto longer = load_addon_db(cache_, path).value();
  EXPECT_NE(longer.get(), original.get());
  EXPECT_EQ(base::to_json(*longer), "[33]");

  // An older modification time counts as a change too.
  set_mtime(path, 1'600'000'000);
  auto older = load_addon_db(cache_, path).value();
  EXPECT_NE(older.get(), longer.get());
  // A fresh load of the same content: a different pointer but an equal value.
  EXPECT_EQ(*older, *longer);
}

TEST_F(AddonDbTest, UnchangedDataIsNotArchivedAgain) {
  const fs::path path =
      write_db("A", R"(ZelvikDB = { ["n"] = 1, ["m"] = { ["z"] = 2, ["y"] = 1 } })");
  ASSERT_TRUE(load_addon_db(cache_, path).has_value());

  // Touched on a later day, same content: read again, but the newest snapshot already holds it.
  clock_.set_unix_secs(NOON_2025_01_31 + DAY);
  // The newer modification time forces a read, but the comparison with yesterday's snapshot finds
  // the same data, so no 2025-02-01 file is written.
  set_mtime(path, 1'700'000'100);
  ASSERT_TRUE(load_addon_db(cache_, path).has_value());
  EXPECT_EQ(snapshot_days("A"), (std::vector<std::string>{"2025-01-31"}));

  // Changed on that day: a new file; changed again the same day: that file is replaced.
  write_db("A", R"(ZelvikDB = { ["n"] = 2 })", 1'700'000'200);
  ASSERT_TRUE(load_addon_db(cache_, path).has_value());
  // An hour later it is still 2025-02-01, so that day's file is replaced. Its savedAt becomes
  // 1738324800 + 86400 + 3600 = 1738414800.
  clock_.set_unix_secs(NOON_2025_01_31 + DAY + 3600);
  write_db("A", R"(ZelvikDB = { ["n"] = 3 })", 1'700'000'300);
  ASSERT_TRUE(load_addon_db(cache_, path).has_value());
  EXPECT_EQ(snapshot_days("A"), (std::vector<std::string>{"2025-01-31", "2025-02-01"}));
  EXPECT_EQ(snapshot_json("A", "2025-02-01"),
            R"({"account":"A","savedAt":1738414800,"zelvikDB":{"n":3}})");

  // Back to the state of the first day: it differs from the newest snapshot, so it is written.
  clock_.set_unix_secs(NOON_2025_01_31 + 2 * DAY);
  write_db("A", R"(ZelvikDB = { ["n"] = 2 })", 1'700'000'400);
  ASSERT_TRUE(load_addon_db(cache_, path).has_value());
  EXPECT_EQ(snapshot_days("A").size(), 3u);
}

// The newest snapshot, however it is laid out or damaged, decides by the data it holds.
TEST_F(AddonDbTest, NewestSnapshotIsComparedByItsData) {
  // The canonical text of the database written below, with keys sorted at every level.
  const std::string data = R"({"m":{"y":1,"z":2},"n":1})";
  struct Case {
    std::string name;
    std::string stored;  // gzip bytes of the newest snapshot, the day before
    bool written;        // whether today's load writes a snapshot of its own
  };
  // A canonical snapshot ending in the closing brace matches byte by byte, including one whose
  // account name holds an escaped quote. Another layout, a member after the data, or a head split
  // across two gzip members is left undecided and then compared by value. A truncated, damaged or
  // non-gzip file counts as different, so today's snapshot is written.
  const std::vector<Case> cases = {
      {"same, as written",
       *base::gzip_bytes(R"({"account":"A","savedAt":5,"zelvikDB":)" + data + "}"), false},
      {"same, quote in the name",
       *base::gzip_bytes(R"({"account":"A\",\"zelvikDB\":{}","savedAt":5,"zelvikDB":)" + data +
                         "}"),
       false},
      {"same, other layout",
       *base::gzip_bytes("{\n  \"zelvikDB\": {\"n\": 1, \"m\": {\"z\": 2, \"y\": 1}},\n"
                         "  \"account\": \"A\", \"savedAt\": 5\n}"),
       false},
      {"same, another member after it",
       *base::gzip_bytes(R"({"account":"A","savedAt":5,"zelvikDB":)" + data + R"(,"x":1})"), false},
      {"same, in two members",
       *base::gzip_bytes(R"({"account":"A","savedAt":5,"zel)") +
           *base::gzip_bytes(R"(vikDB":)" + data + "}"),
       false},
      {"one value differs",
       *base::gzip_bytes(R"({"account":"A","savedAt":5,"zelvikDB":{"m":{"y":1,"z":3},"n":1}})"),
       true},
      {"more data",
       *base::gzip_bytes(
           R"({"account":"A","savedAt":5,"zelvikDB":{"m":{"y":1,"z":2},"n":1,"o":1}})"),
       true},
      {"less data", *base::gzip_bytes(R"({"account":"A","savedAt":5,"zelvikDB":{"m":{"y":1}}})"),
       true},
      {"truncated",
       base::gzip_bytes(R"({"account":"A","savedAt":5,"zelvikDB":)" + data + "}")->substr(0, 30),
       true},
      {"damaged checksum",
       [&] {
         std::string gz =
             *base::gzip_bytes(R"({"account":"A","savedAt":5,"zelvikDB":)" + data + "}");
         // A gzip member ends with a four-byte CRC-32 followed by a four-byte length, so this
         // flips one bit inside the CRC.
         gz[gz.size() - 6] ^= 1;
         return gz;
       }(),
       true},
      {"not gzip", "{}", true},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    // Each case gets a fresh folder and cache, so its load is a first load that must decide
    // against the stored snapshot of the day before the clock's day.
    AddonDbCache cache(dir.path() / "archive", clock_);
    const fs::path path = saved_variables(dir.path() / "game", "A");
    put_file(path, R"(ZelvikDB = { ["n"] = 1, ["m"] = { ["z"] = 2, ["y"] = 1 } })");
    put_file(dir.path() / "archive" / "A" / "2025-01-30.json.gz", c.stored);
    ASSERT_TRUE(load_addon_db(cache, path).has_value()) << c.name;
    EXPECT_EQ(fs::exists(dir.path() / "archive" / "A" / "2025-01-31.json.gz"), c.written) << c.name;
  }
}

// A database whose text runs to several of the compressor's pieces is compared with the newest
// snapshot before anything is compressed; when it differs, early, late or only at its end, the
// snapshot written is exactly today's whole text. The old text runs to more pieces than are
// unpacked ahead of the comparison, so an early difference leaves the unpacking waiting.
TEST_F(AddonDbTest, LargeDatabasesAreComparedFirstAndWrittenWhole) {
  std::string lua = "ZelvikDB = {\n";
  std::string data = "{";
  // 8000 members of about 200 bytes each give well over a megabyte of text. That is many of the
  // pieces compared and compressed at a time, and more old pieces than are unpacked ahead.
  for (int i = 0; i < 8000; ++i) {
    // Keys are padded to four digits so that their sorted order is their numeric order, which
    // makes data's text already canonical.
    const std::string key = "k" +
                            std::string(i < 10     ? "000"
                                        : i < 100  ? "00"
                                        : i < 1000 ? "0"
                                                   : "") +
                            std::to_string(i);
    const std::string value(200, static_cast<char>('a' + i % 26));
    lua += "\t[\"" + key + "\"] = \"" + value + "\",\n";
    data += (i > 0 ? ",\"" : "\"") + key + "\":\"" + value + "\"";
  }
  lua += "}\n";
  data += "}";
  // The exact bytes the written snapshot must have: the whole of today's text, head included,
  // compressed by gzip_bytes.
  const std::string today =
      *base::gzip_bytes(R"({"account":"A","savedAt":)" + std::to_string(NOON_2025_01_31) +
                        R"(,"zelvikDB":)" + data + "}");
  // Replaces the byte at the given offset with 'Z', which no value contains because values use
  // lowercase letters only.
  auto changed = [&](std::size_t at) {
    std::string out = data;
    out[at] = 'Z';
    return out;
  };
  struct Case {
    std::string name;
    std::string stored;  // the newest snapshot's data and what follows it
    bool written;
  };
  const std::vector<Case> cases = {
      {"same", data + "}", false},
      {"same, another member after it", data + R"(,"x":1})", false},
      {"first value differs", changed(data.find(":\"") + 2) + "}", true},
      {"last value differs", changed(data.rfind(":\"") + 2) + "}", true},
      {"one more member at the end", data.substr(0, data.size() - 1) + R"(,"k9999":1}})", true},
      {"the last member missing", data.substr(0, data.rfind(",\"k7999")) + "}}", true},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    AddonDbCache cache(dir.path() / "archive", clock_);
    const fs::path path = saved_variables(dir.path() / "game", "A");
    put_file(path, lua);
    put_file(dir.path() / "archive" / "A" / "2025-01-30.json.gz",
             *base::gzip_bytes(R"({"account":"A","savedAt":5,"zelvikDB":)" + c.stored));
    ASSERT_TRUE(load_addon_db(cache, path).has_value()) << c.name;
    const fs::path written = dir.path() / "archive" / "A" / "2025-01-31.json.gz";
    ASSERT_EQ(fs::exists(written), c.written) << c.name;
    if (c.written) {
      // When a snapshot is written, it must be today's whole text compressed, including any part
      // that first matched and was then unpacked again from the old snapshot.
      EXPECT_TRUE(base::read_file(written, 1 << 24).value_or("") == today) << c.name;
    }
  }
}

TEST_F(AddonDbTest, WhatIsNeverArchived) {
  struct Case {
    const char* account;
    const char* lua;
    bool archived;
  };
  // Only a ZelvikDB that is an object is archived, and only when its sample member is not the
  // boolean true. A missing global, a non-object value, a list, or the name in the wrong case
  // leaves no archive folder.
  const std::vector<Case> cases = {
      {"Sample", R"(ZelvikDB = { ["sample"] = true, ["x"] = 1 })", false},
      {"NotSample", R"(ZelvikDB = { ["sample"] = false, ["x"] = 1 })", true},
      {"TextSample", R"(ZelvikDB = { ["sample"] = "true" })", true},
      {"NoGlobal", R"(SomethingElse = { 1 })", false},
      {"NotAnObject", R"(ZelvikDB = "text")", false},
      {"List", R"(ZelvikDB = { 1, 2 })", false},
      {"WrongCase", R"(zelvikDB = { ["x"] = 1 })", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.account);
    auto loaded = load_addon_db(cache_, write_db(c.account, c.lua));
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    // The account's archive folder exists only when a snapshot was written.
    EXPECT_EQ(fs::exists(account_archive(c.account)), c.archived);
  }
  // A file without the global loads as null rather than as an error.
  EXPECT_TRUE(load_addon_db(cache_, saved_variables(game(), "NoGlobal")).value()->is_null());
}

TEST_F(AddonDbTest, ErrorsAndTheirLines) {
  const fs::path missing = saved_variables(game(), "Missing");
  ::testing::internal::CaptureStderr();
  // A missing file fails at the stat, before any read. The caller gets the OS error text, and
  // nothing is written to standard error.
  EXPECT_EQ(load_addon_db(cache_, missing).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  const fs::path folder = saved_variables(game(), "Folder");
  fs::create_directories(folder);
  ::testing::internal::CaptureStderr();
  // A folder passes the stat but fails the read. The caller gets the fixed message, and standard
  // error gets the path with the OS error.
  EXPECT_EQ(load_addon_db(cache_, folder).error(), ZELVIK_DATA_UNREADABLE);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            folder.string() + ": Is a directory (os error 21)\n");

  const fs::path broken = write_db("Broken", "ZelvikDB = {");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_addon_db(cache_, broken).error(), ZELVIK_DATA_UNREADABLE);
  const std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(line.starts_with(broken.string() + ": SavedVariables parse error at line 1")) << line;
  EXPECT_TRUE(line.ends_with("\n"));
  // Exactly one line per failure.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);

  // Failures leave no entry and no snapshot.
  EXPECT_TRUE(cache_.entries.empty());
  EXPECT_FALSE(fs::exists(archive_root()));
}

// The reader's own texts stand as it wrote them in the line; the path, which comes from the
// game's folder, is the piece that is escaped.
TEST_F(AddonDbTest, AParseErrorLineKeepsTheReadersTextAndEscapesThePath) {
  struct Case {
    std::string_view lua;
    std::string_view detail;
  };
  const Case cases[] = {
      {"ZelvikDB = \"\\xZZ\"", "bad \\x escape"},
      {"ZelvikDB = \v", "unexpected character '\\u{b}'"},
      {"ZelvikDB = \\", "unexpected character '\\\\'"},
  };
  // The account folder name holds a backslash and a newline, and both must be escaped in the
  // logged path.
  constexpr std::string_view ACCOUNT = "Odd\\Name\n";
  for (const auto& c : cases) {
    const fs::path path = write_db(ACCOUNT, c.lua);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(load_addon_db(cache_, path).has_value());
    std::string shown = path.string();
    // The expected line shows the backslash and newline of the account name as hex escapes, while
    // the reader's detail text stays unescaped.
    shown.replace(shown.find(ACCOUNT), ACCOUNT.size(), "Odd\\x5cName\\x0a");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              shown + ": SavedVariables parse error at line 1: " + std::string(c.detail) + "\n");
  }
}

TEST_F(AddonDbTest, FailedLoadKeepsThePreviousEntry) {
  const fs::path path = write_db("A", "ZelvikDB = { 1 }", 1'700'000'000);
  auto good = load_addon_db(cache_, path).value();
  // A newer modification time with broken text: the new read fails.
  write_db("A", "ZelvikDB = {", 1'700'000'001);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(load_addon_db(cache_, path).has_value());
  ::testing::internal::GetCapturedStderr();
  std::lock_guard lock(cache_.mutex);
  // The failed load left the previous entry in place.
  EXPECT_EQ(cache_.entries.at(path).database.get(), good.get());
}

TEST_F(AddonDbTest, SnapshotWriteFailureIsReportedAndTheLoadSucceeds) {
  // A regular file where the archive root should be makes the snapshot write fail.
  put_file(archive_root(), "a file where the archive folder should be");
  const fs::path path = write_db("Main", "ZelvikDB = { [\"x\"] = 1 }");
  ::testing::internal::CaptureStderr();
  auto loaded = load_addon_db(cache_, path);
  const std::string line = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(line.starts_with("archive Main: ")) << line;
  EXPECT_TRUE(line.find("(os error ") != std::string::npos) << line;
}

TEST_F(AddonDbTest, WithoutArchiveFolderNothingIsWritten) {
  // With no archive root, the cache never archives.
  AddonDbCache cache{std::nullopt, clock_};
  ASSERT_TRUE(load_addon_db(cache, write_db("A", "ZelvikDB = { [\"x\"] = 1 }")).has_value());
  EXPECT_FALSE(fs::exists(dir_.path() / "archive"));
}

TEST_F(AddonDbTest, LoadAllAccountsInOrderWithTheLastError) {
  // Written in an order unlike the results. The assertions expect A, D and b, in that order, with
  // the failing B and C left out.
  write_db("b", "ZelvikDB = { [\"who\"] = \"b\" }", 1'700'000'002);
  write_db("B", "ZelvikDB = {", 1'700'000'001);
  write_db("A", "ZelvikDB = { [\"who\"] = \"A\" }", 1'700'000'000);
  write_db("C", "ZelvikDB = {", 1'700'000'003);
  write_db("D", "NoDb = 1", 1'700'000'004);

  ::testing::internal::CaptureStderr();
  const LoadedAddonDbs loaded = load_addon_dbs(cache_, game());
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(loaded.databases.size(), 3u);
  EXPECT_EQ(base::to_json(*loaded.databases[0].database), R"({"who":"A"})");
  EXPECT_EQ(loaded.databases[0].mtime_secs, 1'700'000'000u);
  EXPECT_TRUE(loaded.databases[1].database->is_null());  // D: counted, not archived
  EXPECT_EQ(loaded.databases[2].mtime_secs, 1'700'000'002u);
  // last_error holds the message of a failure; later successes do not clear it.
  EXPECT_EQ(loaded.last_error, std::string(ZELVIK_DATA_UNREADABLE));

  // A missing game folder yields no files, so there are no databases and no error.
  const LoadedAddonDbs none = load_addon_dbs(cache_, dir_.path() / "nowhere");
  EXPECT_TRUE(none.databases.empty());
  EXPECT_FALSE(none.last_error.has_value());
}

// Many callers at once: every load succeeds, and each account gets exactly one snapshot holding
// a state that was really loaded.
TEST_F(AddonDbTest, ConcurrentLoads) {
  std::vector<fs::path> paths;
  for (int i = 0; i < 4; ++i) {
    paths.push_back(
        write_db("Acc" + std::to_string(i), "ZelvikDB = { [\"n\"] = " + std::to_string(i) + " }"));
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Eight threads take twenty rounds each, rotating over four paths, so every path sees loads that
  // overlap.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        const fs::path& path = paths[(t + round) % paths.size()];
        if (!load_addon_db(cache_, path).has_value()) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  for (int i = 0; i < 4; ++i) {
    const std::string folder = "Acc" + std::to_string(i);
    // After the first load each file is answered from the cache, and snapshot writers of one
    // account take turns, so each account ends with exactly one snapshot.
    EXPECT_EQ(snapshot_days(folder).size(), 1u);
    EXPECT_EQ(snapshot_json(folder, "2025-01-31"),
              R"({"account":")" + folder + R"(","savedAt":1738324800,"zelvikDB":{"n":)" +
                  std::to_string(i) + "}}");
    // No leftover temporary file remains next to the snapshot.
    EXPECT_FALSE(fs::exists(account_archive(folder) / "2025-01-31.json.tmp"));
  }
}

TEST_F(AddonDbTest, CallersLoadingOnePathAtOnceShareOneRead) {
  const fs::path path = write_db("A", R"(ZelvikDB = { ["n"] = 1 })");
  constexpr int CALLERS = 8;
  // Eight expected reads never all come, so the single read waits the full 300 ms, long enough for
  // the other callers to join its load.
  ReadGate gate(CALLERS, 300ms);
  cache_.after_read = [&gate](const fs::path&) { gate.arrive(); };
  std::vector<SharedDb> got(CALLERS);
  run_together(CALLERS, [&](int i) { got[i] = load_addon_db(cache_, path).value_or(nullptr); });
  // One read for eight callers: the others waited on the shared result.
  EXPECT_EQ(gate.reads(), 1);
  ASSERT_NE(got.front(), nullptr);
  // Every caller holds the same shared database.
  for (const SharedDb& db : got) EXPECT_EQ(db.get(), got.front().get());
  EXPECT_EQ(snapshot_days("A"), (std::vector<std::string>{"2025-01-31"}));
}

// Only the caller that read the file archives it: a failing snapshot is reported once.
TEST_F(AddonDbTest, CallersSharingALoadArchiveItOnce) {
  put_file(archive_root(), "a file where the archive folder should be");
  const fs::path path = write_db("A", R"(ZelvikDB = { ["n"] = 1 })");
  constexpr int CALLERS = 6;
  ReadGate gate(CALLERS, 300ms);
  cache_.after_read = [&gate](const fs::path&) { gate.arrive(); };
  ::testing::internal::CaptureStderr();
  run_together(CALLERS, [&](int) { EXPECT_TRUE(load_addon_db(cache_, path).has_value()); });
  const std::string lines = ::testing::internal::GetCapturedStderr();
  // Only the loading caller archives, so the failing write is reported once.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
  EXPECT_TRUE(lines.starts_with("archive A: ")) << lines;
}

TEST_F(AddonDbTest, AFailedLoadAnswersEveryWaiterAndIsReportedOnce) {
  const fs::path path = write_db("A", "ZelvikDB = {");
  constexpr int CALLERS = 6;
  ReadGate gate(CALLERS, 300ms);
  cache_.after_read = [&gate](const fs::path&) { gate.arrive(); };
  std::vector<std::string> errors(CALLERS);
  ::testing::internal::CaptureStderr();
  run_together(CALLERS, [&](int i) {
    auto loaded = load_addon_db(cache_, path);
    errors[i] = loaded ? "loaded" : loaded.error();
  });
  const std::string lines = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(gate.reads(), 1);
  for (const std::string& error : errors) EXPECT_EQ(error, ZELVIK_DATA_UNREADABLE);
  // Only the single read reports the parse error; the waiters get the same message from the shared
  // result.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
  EXPECT_TRUE(lines.starts_with(path.string() + ": SavedVariables parse error")) << lines;
}

TEST_F(AddonDbTest, ALoadThatThrowsEndsForEveryWaiter) {
  const fs::path path = write_db("A", R"(ZelvikDB = { ["n"] = 1 })");
  constexpr int CALLERS = 6;
  ReadGate gate(CALLERS, 300ms);
  cache_.after_read = [&gate](const fs::path&) {
    // The first read throws. The exception passes through the load's promise to every waiter that
    // found the same stamp.
    if (gate.arrive() == 1) throw std::runtime_error("reader gave up");
  };
  std::vector<std::string> outcomes(CALLERS);
  run_together(CALLERS, [&](int i) {
    try {
      outcomes[i] = load_addon_db(cache_, path) ? "loaded" : "error";
    } catch (const std::runtime_error& e) {
      outcomes[i] = e.what();
    }
  });
  EXPECT_EQ(gate.reads(), 1);
  // Waiters rethrow the same exception from the shared future, so every caller sees its message.
  for (const std::string& outcome : outcomes) EXPECT_EQ(outcome, "reader gave up");

  // Nothing is left waiting or under way: the next caller loads.
  EXPECT_TRUE(load_addon_db(cache_, path).has_value());
  EXPECT_EQ(gate.reads(), 2);
}

TEST_F(AddonDbTest, LoadsOfDifferentPathsGoOnTogether) {
  const fs::path a = write_db("A", R"(ZelvikDB = { ["n"] = 1 })");
  const fs::path b = write_db("B", R"(ZelvikDB = { ["n"] = 2 })");
  // Two expected reads with a long hold: each read ends as soon as both have begun, which happens
  // only if the two loads run at once.
  ReadGate gate(2, 10s);
  cache_.after_read = [&gate](const fs::path&) { gate.arrive(); };
  run_together(2, [&](int i) { EXPECT_TRUE(load_addon_db(cache_, i == 0 ? a : b).has_value()); });
  EXPECT_EQ(gate.met(), 2);  // each read was under way while the other began
}

TEST_F(AddonDbTest, ACallerWhoFindsTheFileChangedWaitsThenLoadsItsOwn) {
  const fs::path path = write_db("A", "ZelvikDB = { 1 }", 1'700'000'000);
  std::atomic<int> reads{0};
  std::future<std::expected<SharedDb, std::string>> newer;
  cache_.after_read = [&](const fs::path&) {
    if (++reads != 1) return;
    // The game saves while the first load is parsing, and another caller comes for the new file.
    write_db("A", "ZelvikDB = { 22 }", 1'700'000'100);
    // The second caller finds a load under way for an older stamp. It waits that load out, then
    // starts its own.
    newer = std::async(std::launch::async, [&] { return load_addon_db(cache_, path); });
    // Gives the second caller time to reach the cache and find the first load still under way.
    std::this_thread::sleep_for(100ms);
  };
  auto first = load_addon_db(cache_, path);
  auto second = newer.get();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(base::to_json(**first), "[1]");  // a load answers what it read
  EXPECT_EQ(base::to_json(**second), "[22]");
  // One read each: the second caller did not reuse the first load.
  EXPECT_EQ(reads.load(), 2);
}

TEST_F(AddonDbTest, EveryReadStartsANewGeneration) {
  write_db("A", "ZelvikDB = { 1 }", 1'700'000'000);
  const fs::path b = write_db("B", "ZelvikDB = { 2 }", 1'700'000'000);
  const LoadedAddonDbs first = load_addon_dbs(cache_, game());
  ASSERT_EQ(first.databases.size(), 2u);
  // Generations start above 0 because each load increments last_generation before taking it.
  EXPECT_NE(first.databases[0].generation, 0u);
  EXPECT_NE(first.databases[0].generation, first.databases[1].generation);
  ASSERT_NE(first.databases[0].derived, nullptr);

  // Unchanged files: the same loads, with the same stores of derived values.
  const LoadedAddonDbs again = load_addon_dbs(cache_, game());
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(again.databases[i].generation, first.databases[i].generation);
    EXPECT_EQ(again.databases[i].derived, first.databases[i].derived);
  }

  // A touched file is read again: a new generation with an empty store; the other is kept.
  set_mtime(b, 1'700'000'050);
  const LoadedAddonDbs touched = load_addon_dbs(cache_, game());
  EXPECT_EQ(touched.databases[0].generation, first.databases[0].generation);
  // Greater, because last_generation only grows.
  EXPECT_GT(touched.databases[1].generation, first.databases[1].generation);
  EXPECT_NE(touched.databases[1].derived, first.databases[1].derived);
}

}  // namespace
}  // namespace quorvane::wow
