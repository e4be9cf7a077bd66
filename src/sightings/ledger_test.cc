/*
 * Tests the ledger's load, read and save paths on real files in a temporary folder. They cover
 * fresh and invalid secrets, the exact bytes a save writes and that those bytes read back equal,
 * the range of unsigned members and deep nesting. They also check that any damaged or unreadable
 * file fails with nothing written. `find_ledger_delivery` and `read_ledger_delivery` are checked
 * to refuse and find just what `parse_ledger_text` does, and `install_key` is checked on a few
 * inputs.
 */
#include "sightings/ledger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "sightings/install_key.h"
#include "tests/support/test_files.h"

namespace quorvane::sightings {
namespace {

using base::Value;
namespace fs = std::filesystem;

// Thirty-two lowercase hex characters, the shortest valid secret.
const std::string SECRET_32 = "0123456789abcdef0123456789abcdef";

// The bytes a save writes for a default ledger: every member in its fixed order, with `secret`
// spliced in.
std::string defaults_text(const std::string& secret) {
  return R"({"secret":")" + secret +
         R"(","sent":{},"synced":{},"wanted":[],"wanted_at":0,"known":{},"paused_until":0,)"
         R"("delivery":{}})";
}

TEST(SightingsLedger, MissingFileIsCreatedWithAFreshSecretAndDefaults) {
  test::TempDir dir;
  // The archive folder does not exist yet; the load must make it along with the file.
  auto ledger = load_sightings_ledger(dir.path() / "archive");
  ASSERT_TRUE(ledger) << ledger.error();
  EXPECT_EQ(ledger->secret.size(), 32u);
  EXPECT_TRUE(valid_ledger_secret(ledger->secret));
  EXPECT_EQ(test::read_text(dir.path() / "archive" / "sightings-sent.json"),
            defaults_text(ledger->secret));
  // The next load finds a valid secret and leaves the file alone.
  auto again = load_sightings_ledger(dir.path() / "archive");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->secret, ledger->secret);
}

TEST(SightingsLedger, SecretsAreKeptOnlyWhenValid) {
  struct Case {
    std::string secret;
    bool kept;
  };
  // The lengths 32 and 64 are kept. Lengths 31 and 65, uppercase hex, the empty string, and 32
  // characters ending in 'g' are all replaced.
  const Case cases[] = {
      {std::string(64, 'f'), true},
      {SECRET_32, true},
      {std::string(31, 'a'), false},
      {std::string(65, 'a'), false},
      {"0123456789ABCDEF0123456789abcdef", false},
      {"", false},
      {std::string(31, 'a') + "g", false},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    // The unordered "synced" shows the rewrite comes from the ledger's maps, in key order.
    const std::string original =
        R"({"synced":{"b":1,"a":2},"secret":")" + c.secret + R"(","extra":[1,2]})";
    test::write_text(dir.path() / "sightings-sent.json", original);
    auto ledger = load_sightings_ledger(dir.path());
    ASSERT_TRUE(ledger) << ledger.error();
    const std::string now = test::read_text(dir.path() / "sightings-sent.json");
    if (c.kept) {
      EXPECT_EQ(ledger->secret, c.secret);
      // A valid secret means no save, so the file keeps its unknown `extra` member and its own key
      // order.
      EXPECT_EQ(now, original) << c.secret;
    } else {
      EXPECT_NE(ledger->secret, c.secret);
      EXPECT_EQ(ledger->secret.size(), 32u);
      EXPECT_TRUE(valid_ledger_secret(ledger->secret));
      // The rewrite drops the unknown `extra` member, sorts `synced` and writes every default.
      EXPECT_EQ(now, R"({"secret":")" + ledger->secret +
                         R"(","sent":{},"synced":{"a":2,"b":1},"wanted":[],"wanted_at":0,)"
                         R"("known":{},"paused_until":0,"delivery":{}})")
          << c.secret;
    }
  }
}

TEST(SightingsLedger, EmptyObjectLoadsDefaultsAndIsRewrittenWithASecret) {
  test::TempDir dir;
  test::write_text(dir.path() / "sightings-sent.json", "{}");
  auto ledger = load_sightings_ledger(dir.path());
  ASSERT_TRUE(ledger);
  SightingsLedger expected;
  expected.secret = ledger->secret;
  // Apart from the new secret, every member keeps its default.
  EXPECT_EQ(*ledger, expected);
  EXPECT_EQ(test::read_text(dir.path() / "sightings-sent.json"), defaults_text(ledger->secret));
}

// A ledger with every member and every delivery field set, plus a second all-default state, so
// that the saved text shows each member's form.
SightingsLedger full_ledger() {
  SightingsLedger l;
  l.secret = SECRET_32;
  l.sent["k2:quorvane:aa"]["npc|1|2|3|4"] = Value("00112233aabbccdd");
  l.sent["k1:zelvik:bb"]["item|9"] = Value(base::List{Value(1), Value(2.5)});
  l.synced["0011223344556677:abcdefabcdefabcd"] = 42;
  l.wanted = {25, -3, 9007199254740993};
  l.wanted_at = 1700000000;
  l.known["11305:enUS"] = KnownRecords{1700000100, {"item|1", "npc|2 with \"quote\""}};
  l.paused_until = 5;
  Delivery d;
  Batch b;
  b.body = Value(base::Map{{"facts", Value(base::List{Value(base::Map{{"k", Value("npc")}})})},
                           {"id", Value("x y")}});
  b.checkpoints = {{"npc|7", Value("ffeeddccbbaa9988")}, {"npc|1", Value(nullptr)}};
  b.created = 1700000200;
  // The second batch has a null body, no checkpoints and `created` zero, and all three are still
  // written.
  d.pending["s:b"] = {b, Batch{Value(nullptr), {}, 0}};
  d.rejected["s:a"]["npc|3"] = Value(base::List{Value("0.1.17"), Value("a"), Value("b")});
  d.first_drop = true;
  d.off_until = 1;
  d.enough_until = 2;
  d.on_until = 3;
  d.regular_pause = 4;
  d.discovery_pause = 5;
  d.last_regular = "s:b";
  d.last_discovery = "s:c";
  d.last_accepted = 1700000300;
  d.status = "pending";
  l.delivery["0011223344556677/acct"] = d;
  // An all-default state saves `last_accepted` as null, and it reads back empty.
  l.delivery["0011223344556677/other"] = Delivery{};
  return l;
}

TEST(SightingsLedger, SavedBytesFollowTheMemberOrdersAndReadBack) {
  test::TempDir dir;
  const SightingsLedger l = full_ledger();
  ASSERT_TRUE(save_sightings_ledger(dir.path(), l));
  const std::string text = test::read_text(dir.path() / "sightings-sent.json");
  // Streams and states come out in key order (k1 before k2), and members in their fixed order,
  // whatever order they were set in.
  EXPECT_EQ(
      text,
      R"({"secret":"0123456789abcdef0123456789abcdef",)"
      R"("sent":{"k1:zelvik:bb":{"item|9":[1,2.5]},"k2:quorvane:aa":{"npc|1|2|3|4":"00112233aabbccdd"}},)"
      R"("synced":{"0011223344556677:abcdefabcdefabcd":42},)"
      R"("wanted":[25,-3,9007199254740993],"wanted_at":1700000000,)"
      R"("known":{"11305:enUS":[1700000100,["item|1","npc|2 with \"quote\""]]},)"
      R"("paused_until":5,)"
      R"("delivery":{"0011223344556677/acct":{)"
      R"("pending":{"s:b":[{"body":{"facts":[{"k":"npc"}],"id":"x y"},)"
      R"("checkpoints":[["npc|7","ffeeddccbbaa9988"],["npc|1",null]],"created":1700000200},)"
      R"({"body":null,"checkpoints":[],"created":0}]},)"
      R"("rejected":{"s:a":{"npc|3":["0.1.17","a","b"]}},)"
      R"("first_drop":true,"off_until":1,"enough_until":2,"on_until":3,"regular_pause":4,)"
      R"("discovery_pause":5,"last_regular":"s:b","last_discovery":"s:c",)"
      R"("last_accepted":1700000300,"status":"pending"},)"
      R"("0011223344556677/other":{"pending":{},"rejected":{},"first_drop":false,"off_until":0,)"
      R"("enough_until":0,"on_until":0,"regular_pause":0,"discovery_pause":0,)"
      R"("last_regular":"","last_discovery":"","last_accepted":null,"status":""}}})");
  // No staging file is left beside the ledger after a save.
  EXPECT_FALSE(fs::exists(dir.path() / "sightings-sent.tmp"));

  auto back = load_sightings_ledger(dir.path());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, l);
  EXPECT_FALSE(back->delivery.at("0011223344556677/other").last_accepted.has_value());
  // Loading a ledger whose secret is valid writes nothing, so the bytes stay the same.
  EXPECT_EQ(test::read_text(dir.path() / "sightings-sent.json"), text);
}

TEST(SightingsLedger, BatchWithoutCreatedReadsAsZero) {
  // `created` is missing, and the batch's keys stand in a different order than a save writes them.
  auto l = parse_ledger_text(
      R"({"delivery":{"k/a":{"pending":{"s":[{"checkpoints":[],"body":{"facts":[]}}]}}}})");
  ASSERT_TRUE(l) << l.error();
  const Batch& b = l->delivery.at("k/a").pending.at("s").at(0);
  EXPECT_EQ(b.created, 0u);
  EXPECT_EQ(b.body, Value(base::Map{{"facts", Value(base::List{})}}));
}

TEST(SightingsLedger, UnsignedMembersKeepTheirWholeRange) {
  test::TempDir dir;
  // The largest 64-bit unsigned value, and one past the largest signed one; both must survive a
  // read and a save.
  auto l =
      parse_ledger_text(R"({"wanted_at":18446744073709551615,"paused_until":9223372036854775808})");
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ(l->wanted_at, 18446744073709551615u);
  EXPECT_EQ(l->paused_until, 9223372036854775808u);
  ASSERT_TRUE(save_sightings_ledger(dir.path(), *l));
  const std::string text = test::read_text(dir.path() / "sightings-sent.json");
  EXPECT_NE(text.find(R"("wanted_at":18446744073709551615,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("paused_until":9223372036854775808,)"), std::string::npos) << text;
  // One past the range is no unsigned integer.
  EXPECT_FALSE(parse_ledger_text(R"({"wanted_at":18446744073709551616})"));
  EXPECT_FALSE(parse_ledger_text(R"({"wanted_at":-1})"));
}

// A record copied from saved game data may nest as deep as the Lua reader allows (200 levels)
// below the ledger's own eight, deeper than the JSON reader's usual bound.
TEST(SightingsLedger, DeeplyNestedRecordReadsBack) {
  test::TempDir dir;
  // Wraps a map in 200 alternating list and map levels, so the record is 201 containers deep.
  Value record(base::Map{{"k", Value("npc")}});
  for (int i = 0; i < 200; ++i) {
    record = i % 2 == 0 ? Value(base::List{std::move(record)})
                        : Value(base::Map{{"deeper", std::move(record)}});
  }
  SightingsLedger l;
  l.secret = SECRET_32;
  Batch b;
  b.body = Value(base::Map{{"facts", Value(base::List{record})}});
  b.checkpoints = {{"npc|1", record}};
  l.delivery["k/a"].pending["s"].push_back(std::move(b));
  // The same deep record goes into a batch body, a batch checkpoint and `sent`.
  l.sent["s"]["npc|1"] = record;
  ASSERT_TRUE(save_sightings_ledger(dir.path(), l));
  auto back = load_sightings_ledger(dir.path());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, l);
}

struct DamagedLedger {
  std::string text;
  std::string error;
};

std::vector<DamagedLedger> damaged_ledgers() {
  // 600 levels, above LEDGER_MAX_DEPTH.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  // Each case pairs a text with a part of its expected error; an empty error accepts any message.
  return {
      {"", "expected value"},
      {"{\"secret\":\"x\"", ""},
      {"{} {}", "trailing characters after the JSON value"},
      {R"({"secret":"x","secret":"y"})", "duplicate field `secret`"},
      {R"({"delivery":{"a":{"status":"x","status":"y"}}})", "duplicate field `status`"},
      {"[]", "invalid type: expected an object"},
      {R"({"secret":5})", "invalid type for `secret`, expected a string"},
      {R"({"wanted":[1,2.0]})", "invalid type for `wanted`, expected a list of integers"},
      {R"({"wanted_at":-1})", "invalid type for `wanted_at`, expected an unsigned integer"},
      {R"({"paused_until":1.5})", "invalid type for `paused_until`, expected an unsigned integer"},
      {R"({"synced":{"a":"1"}})", "invalid type for `synced`, expected an unsigned integer"},
      {R"({"sent":{"s":[]}})", "invalid type for `sent`, expected an object"},
      {R"({"known":{"b:l":[1,[],2]}})",
       "invalid type for `known`, expected a [fetch time, record keys] pair"},
      {R"({"known":{"b:l":[1,[3]]}})", "invalid type for `known`, expected a list of strings"},
      {R"({"secret":"bad","delivery":{"k/a":{"pending":{"s":[{"checkpoints":[]}]}}}})",
       "missing field `body`"},
      {R"({"delivery":{"k/a":{"pending":{"s":[{"body":1}]}}}})", "missing field `checkpoints`"},
      {R"({"delivery":{"k/a":{"pending":{"s":[{"body":1,"checkpoints":[["a"]]}]}}}})",
       "invalid type for `checkpoints`, expected a list of [record key, checkpoint] pairs"},
      {R"({"delivery":{"k/a":{"pending":{"s":[{"body":1,"checkpoints":[],"created":null}]}}}})",
       "invalid type for `created`, expected an unsigned integer"},
      {R"({"delivery":{"k/a":{"first_drop":1}}})",
       "invalid type for `first_drop`, expected a boolean"},
      {R"({"delivery":{"k/a":{"last_accepted":"5"}}})",
       "invalid type for `last_accepted`, expected an unsigned integer"},
      {R"({"delivery":{"k/a":[]}})", "invalid type for `delivery`, expected an object"},
      {"{\"sent\":{\"s\":{\"r\":" + deep + "}}}", "nesting deeper than 512 levels"},
  };
}

// Whatever is wrong with the file, the load reports it and writes nothing: the file keeps its
// bytes, nothing is staged beside it, and an invalid secret in it is not replaced.
TEST(SightingsLedger, FailedLoadLeavesTheFileUntouched) {
  for (const auto& c : damaged_ledgers()) {
    test::TempDir dir;
    const fs::path file = dir.path() / "sightings-sent.json";
    test::write_text(file, c.text);
    ::chmod(file.c_str(), 0640);
    const auto before = fs::last_write_time(file);
    auto ledger = load_sightings_ledger(dir.path());
    ASSERT_FALSE(ledger) << c.text;
    if (!c.error.empty()) {
      EXPECT_NE(ledger.error().find(c.error), std::string::npos) << ledger.error();
    }
    EXPECT_EQ(test::read_text(file), c.text);
    // An unchanged write time shows that the file was not rewritten with the same bytes.
    EXPECT_EQ(fs::last_write_time(file), before);
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_FALSE(fs::exists(dir.path() / "sightings-sent.tmp"));
  }
}

TEST(SightingsLedger, UnreadableLedgerIsAnErrorAndNothingIsWritten) {
  {
    // A folder where the file should be.
    test::TempDir dir;
    // A folder where the file should be is neither a missing ledger nor replaced.
    fs::create_directory(dir.path() / "sightings-sent.json");
    EXPECT_FALSE(load_sightings_ledger(dir.path()));
    EXPECT_TRUE(fs::is_directory(dir.path() / "sightings-sent.json"));
    EXPECT_FALSE(fs::exists(dir.path() / "sightings-sent.tmp"));
  }
  {
    // A link to nowhere is a file that cannot be read, not a missing ledger.
    test::TempDir dir;
    fs::create_symlink(dir.path() / "elsewhere.json", dir.path() / "sightings-sent.json");
    EXPECT_FALSE(load_sightings_ledger(dir.path()));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "sightings-sent.json"));
    // The load does not make the link's target.
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere.json"));
  }
}

TEST(SightingsLedger, ReadingWithoutTheLockNeverWrites) {
  test::TempDir dir;
  // A missing file reads as a default ledger, and nothing is made in the folder.
  auto missing = read_sightings_ledger(dir.path());
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, SightingsLedger{});
  EXPECT_TRUE(fs::is_empty(dir.path()));

  const std::string text = R"({"secret":"ABC","paused_until":7})";
  test::write_text(dir.path() / "sightings-sent.json", text);
  auto found = read_sightings_ledger(dir.path());
  ASSERT_TRUE(found);
  // A plain read keeps even an invalid secret as it is.
  EXPECT_EQ(found->secret, "ABC");
  EXPECT_EQ(found->paused_until, 7u);
  EXPECT_EQ(test::read_text(dir.path() / "sightings-sent.json"), text);
}

// The reader that keeps one delivery state refuses exactly what the loader refuses.
TEST(SightingsLedgerDelivery, RefusesWhatTheLoaderRefuses) {
  std::vector<DamagedLedger> cases = damaged_ledgers();
  // Duplicates inside `sent`, which the finder walks without building, must still be refused.
  cases.push_back({R"({"sent":{"s":{"b":1,"a":2,"b":3}}})", "duplicate field `b`"});
  cases.push_back({R"({"sent":{"s":{"a":{"y":1,"x":2,"y":3}}}})", "duplicate field `y`"});
  // The next cases cover `known` pairs, checked part by part by the finder: too short, a bad fetch
  // time, a map for keys, a non-string key and a non-list entry.
  cases.push_back({R"({"known":{"b:l":[1]}})", "expected a [fetch time, record keys] pair"});
  cases.push_back({R"({"known":{"b:l":[1.5,[]]}})", "expected an unsigned integer"});
  cases.push_back({R"({"known":{"b:l":[[],[]]}})", "expected an unsigned integer"});
  cases.push_back({R"({"known":{"b:l":[1,{}]}})", "expected a [fetch time, record keys] pair"});
  cases.push_back({R"({"known":{"b:l":[1,[["a"]]]}})", "expected a list of strings"});
  cases.push_back({R"({"known":{"b:l":5}})", "expected a [fetch time, record keys] pair"});
  cases.push_back({R"({"known":[]})", "invalid type for `known`, expected an object"});
  cases.push_back({R"({"sent":5})", "invalid type for `sent`, expected an object"});
  cases.push_back({R"({"delivery":5})", "invalid type for `delivery`, expected an object"});
  cases.push_back({R"({"delivery":{"z/z":{"status":7}}})", "expected a string"});
  // An unknown member is skipped, yet its nesting is still bounded.
  cases.push_back({"{\"other\":" + std::string(600, '[') + std::string(600, ']') + "}",
                   "nesting deeper than 512 levels"});
  // Text after the object, with any message accepted.
  cases.push_back({R"({"sent":{}}x)", ""});
  cases.push_back({"5", "invalid type: expected an object"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_FALSE(parse_ledger_text(c.text));
    // Every case is asked for "k/a", which some cases hold and most do not.
    auto found = find_ledger_delivery(c.text, "k/a");
    ASSERT_FALSE(found);
    if (!c.error.empty()) {
      EXPECT_NE(found.error().find(c.error), std::string::npos) << found.error();
    }
  }
}

TEST(SightingsLedgerDelivery, FindsTheSameStateTheLoaderReads) {
  // Exactly 512 levels: the root, `sent`, the stream and 509 inside the checkpoint.
  const std::string deepest = std::string(509, '[') + std::string(509, ']');
  // Covers no delivery, an empty state, the wanted state beside another in either order, every
  // member present alongside an unknown one, the depth bound exactly, and unsorted keys in `sent`.
  const std::string cases[] = {
      "{}",
      R"({"delivery":{}})",
      R"({"delivery":{"k/a":{}}})",
      R"({"delivery":{"k/a":{"status":"retry","last_accepted":null},"k/b":{"status":"idle"}}})",
      R"({"delivery":{"k/b":{"status":"idle"},"k/a":{"last_accepted":17,"status":"rejected",)"
      R"("pending":{"s":[{"body":{"facts":[1]},"checkpoints":[["r",{"x":[1.5]}]]}]}}}})",
      R"({"zz":[1,{"a":null}],"secret":"x","sent":{"s":{"r":{"a":[1,{"b":2}]},"q":null}},)"
      R"("synced":{"a:b":3},"wanted":[1,-2],"wanted_at":4,"known":{"1:enUS":[5,["a","b"]]},)"
      R"("paused_until":6,"delivery":{"k/a":{"status":"update","off_until":9}}})",
      R"({"sent":{"s":{"r":)" + deepest + "}}}",
      R"({"sent":{"s":{"b":1,"a":2,"c":3}},"delivery":{"k/a":{"status":"paused"}}})",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    auto ledger = parse_ledger_text(text);
    ASSERT_TRUE(ledger) << ledger.error();
    auto found = find_ledger_delivery(text, "k/a");
    ASSERT_TRUE(found) << found.error();
    auto expected = ledger->delivery.find("k/a");
    // The readers must agree when the state is absent as well as when it is there.
    if (expected == ledger->delivery.end()) {
      EXPECT_FALSE(found->has_value());
    } else {
      ASSERT_TRUE(found->has_value());
      EXPECT_EQ(**found, expected->second);
    }
  }
}

TEST(SightingsLedgerDelivery, ReadsTheFileWithoutWritingOrFollowingLinks) {
  test::TempDir dir;
  // A missing file gives an empty optional and makes nothing in the folder.
  auto missing = read_ledger_delivery(dir.path(), "k/a");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  EXPECT_TRUE(fs::is_empty(dir.path()));

  // An invalid secret is the loader's to replace, never this reader's.
  const std::string text = R"({"secret":"ABC","delivery":{"k/a":{"status":"idle"}}})";
  test::write_text(dir.path() / "real.json", text);
  fs::create_symlink(dir.path() / "real.json", dir.path() / "sightings-sent.json");
  // A link in the file's place is refused, even though its target is a readable ledger.
  EXPECT_FALSE(read_ledger_delivery(dir.path(), "k/a"));
  fs::remove(dir.path() / "sightings-sent.json");
  fs::rename(dir.path() / "real.json", dir.path() / "sightings-sent.json");
  auto found = read_ledger_delivery(dir.path(), "k/a");
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->status, "idle");
  // The invalid secret is left alone: the file keeps its bytes and stays the only entry in the
  // folder.
  EXPECT_EQ(test::read_text(dir.path() / "sightings-sent.json"), text);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SightingsLedger, SaveFailureIsReturned) {
  test::TempDir dir;
  // A file where the archive folder should be makes the save fail.
  test::write_text(dir.path() / "archive", "a file, not a folder");
  SightingsLedger l;
  l.secret = SECRET_32;
  EXPECT_FALSE(save_sightings_ledger(dir.path() / "archive", l));
  // And a load that must save a new secret fails with it.
  EXPECT_FALSE(load_sightings_ledger(dir.path() / "archive"));
}

TEST(InstallKey, HashesTheFolderTextAsGiven) {
  // No folder text and an empty one give the same key.
  EXPECT_EQ(install_key(std::nullopt), "e3b0c44298fc1c14");
  EXPECT_EQ(install_key(""), "e3b0c44298fc1c14");
  EXPECT_EQ(install_key("abc"), "ba7816bf8f01cfea");
  // A trailing separator and letter case both change the key, so the text is hashed as given.
  EXPECT_NE(install_key("C:\\Games\\WoW"), install_key("C:\\Games\\WoW\\"));
  EXPECT_NE(install_key("C:\\Games\\WoW"), install_key("c:\\games\\wow"));
  // Bytes that are not UTF-8 count as U+FFFD.
  EXPECT_EQ(install_key("a\xff"), install_key("a\xef\xbf\xbd"));
}

}  // namespace
}  // namespace quorvane::sightings
