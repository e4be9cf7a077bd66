/*
 * Drives read_sightings and collector_saved_files over temporary game folders laid out as
 * WTF/Account/NAME/SavedVariables, with collector, search and character-database inputs written as
 * Lua text. Each run captures standard error around a single read, and summary folds the result
 * into one line, so each case is checked by one comparison. Two tests count the value arena's
 * mapped chunks after giving warm memory back, to show that records moved out of a large document
 * keep none of its chunks. A seeded generator builds a large mixed file whose expected counts
 * follow from its repeating fact pattern.
 */
#include "sightings/read_sightings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/value_arena.h"
#include "base/warm_memory.h"
#include "luasv/luasv.h"
#include "sightings/lua_fixture.h"
#include "tests/support/test_files.h"

namespace quorvane::sightings {
namespace {

namespace fs = std::filesystem;
using base::Value;

// The reader accepts both ids; the summary shows only their first two letters.
constexpr std::string_view ID_A = "aaaaaaaaaaaaaaaa";
constexpr std::string_view ID_B = "bbbbbbbbbbbbbbbb";

// Where collector_saved_files and the search-file listing find an account's saved file.
fs::path saved_file(const fs::path& game, std::string_view account, std::string_view file) {
  return game / "WTF" / "Account" / account / "SavedVariables" / file;
}

// A collector file: the sightings table (with one character and one fact of theirs) and, when
// `db` is given, the add-on's own database.
std::string collector_text(std::string_view id, std::string_view head = "v = 1, seq = 4",
                           std::string_view db = "") {
  // With the default head and no database, this text gives one stream with seq 4, one fact and one
  // character, and no trophy stream or collection source.
  std::string text = "WowQuorvaneSightings = {\n\t[\"id\"] = \"" + std::string(id) + "\",\n\t" +
                     std::string(head) + R"(,
	["client"] = { ["build"] = 11305, ["region"] = 2 },
	["characters"] = { ["Thrall-Realm"] = { ["name"] = "Thrall", ["faction"] = "Horde" } },
	["facts"] = { { ["d"] = { ["k"] = "item", ["item"] = 25 }, ["c"] = "Thrall-Realm" } },
}
)";
  if (!db.empty()) text += "WowQuorvaneDB = " + std::string(db) + "\n";
  return text;
}

// The single pending npc, 448, with three kills gives one trophy record, and the single collected
// entry, 12, gives one trophy in the collection source.
constexpr std::string_view PENDING_DB =
    R"({ ["schemaVersion"] = 1, ["pending"] = { ["448"] = { ["kills"] = 3 } },
         ["collected"] = { [12] = {} } })";

struct Gathered {
  GatheredSightings gathered;
  std::string errors;
};

// Standard error is captured around the read alone, so errors holds exactly the lines
// read_sightings reported. The default secret is the one the character-database ids below are
// derived from.
Gathered run(const fs::path& game, bool include, const std::vector<AccountDatabase>& databases = {},
             std::string_view secret = "s3cret") {
  ::testing::internal::CaptureStderr();
  Gathered out;
  out.gathered = read_sightings(game, secret, databases, include);
  out.errors = ::testing::internal::GetCapturedStderr();
  return out;
}

// The result in one line: collector ids, then each stream as
// source:id:seq:facts:characters[:discovery], then each collection source as
// install:region:characters:trophies.
std::string summary(const GatheredSightings& g) {
  std::string out = "ids";
  // Ids are cut to two characters to keep cases short; collector_ids is a map, so accounts come
  // out in key order.
  for (const auto& [account, id] : g.collector_ids) out += " " + account + "=" + id.substr(0, 2);
  out += " | streams";
  for (const SightingStream& s : g.streams) {
    // A missing seq shows as a dash, which is how trophy and character-database streams appear.
    out += " " + s.source + ":" + s.id.substr(0, 2) + ":" + (s.seq ? std::to_string(*s.seq) : "-") +
           ":" + std::to_string(s.facts.size()) + ":" + std::to_string(s.characters.size()) +
           (s.discovery ? ":d" : "");
  }
  out += " | sources";
  for (const CollectionSource& c : g.collections) {
    out += " " + c.install.substr(0, 2) + ":" + (c.region ? std::to_string(*c.region) : "-") + ":" +
           std::to_string(c.characters.size()) + ":" + std::to_string(c.trophies.size());
  }
  return out;
}

TEST(ReadSightings, CollectorFiles) {
  struct Case {
    const char* name;
    std::string collector;
    bool include;
    std::string expected;
  };
  // A version 2 table still records its install id, because the id is stored before v is checked.
  // An empty pending list gives no trophy stream, but the current database still gives a source
  // with no trophies. With schemaVersion 2 the table stream stays, but the trophies and the source
  // are dropped. Without include, only the table stream is left out.
  const Case cases[] = {
      {"a current table with a current database",
       collector_text(ID_A, "v = 1, seq = 4", PENDING_DB), true,
       "ids A=aa | streams quorvane:aa:-:1:0:d quorvane:aa:4:1:1 | sources aa:2:1:1"},
      {"version 2 gives the install id alone", collector_text(ID_A, "v = 2", PENDING_DB), true,
       "ids A=aa | streams | sources"},
      {"an invalid id gives nothing", collector_text("AAAAAAAAAAAAAAAA", "v = 1", PENDING_DB), true,
       "ids | streams | sources"},
      {"no sightings table gives nothing", "WowQuorvaneDB = " + std::string(PENDING_DB), true,
       "ids | streams | sources"},
      {"an empty pending list still gives a source",
       collector_text(ID_A, "v = 1", R"({ schemaVersion = 1, pending = {} })"), true,
       "ids A=aa | streams quorvane:aa:-:1:1 | sources aa:2:1:0"},
      {"a database of another schema is not read",
       collector_text(ID_A, "v = 1", R"({ schemaVersion = 2, pending = { [448] = { kills = 3 } },
                                          collected = { [12] = {} } })"),
       true, "ids A=aa | streams quorvane:aa:-:1:1 | sources"},
      {"without include only trophies, ids and sources",
       collector_text(ID_A, "v = 1, seq = 4", PENDING_DB), false,
       "ids A=aa | streams quorvane:aa:-:1:0:d | sources aa:2:1:1"},
  };
  // Each case gets its own folder, so no file of one case is seen by another.
  for (const Case& c : cases) {
    quorvane::test::TempDir dir;
    quorvane::test::write_text(saved_file(dir.path(), "A", "WowQuorvane.lua"), c.collector);
    const Gathered r = run(dir.path(), c.include);
    EXPECT_EQ(summary(r.gathered), c.expected) << c.name;
    EXPECT_EQ(r.errors, "") << c.name;
  }
}

// The records of a large collector file move on into streams one by one while the rest of its
// tree goes: none of them may keep memory of the document's own (which would stay whole for as
// long as any record in it lives) after the file has been read.
TEST(ReadSightings, RecordsOfALargeFileHoldNoneOfTheDocumentsMemory) {
  // Three thousand facts, each with a note longer than sixteen bytes, make the text larger than
  // the default arena threshold, which the assertion below checks.
  std::string text =
      "WowQuorvaneSightings = {\n\t[\"id\"] = \"" + std::string(ID_A) + R"(", v = 1, seq = 4,
	["client"] = { ["build"] = 11305, ["region"] = 2 },
	["characters"] = { ["Thrall-Realm"] = { ["name"] = "Thrall", ["faction"] = "Horde" } },
	["facts"] = {
)";
  for (int i = 1; i <= 3000; ++i) {
    text += "\t\t{ [\"d\"] = { [\"k\"] = \"item\", [\"item\"] = " + std::to_string(i) +
            R"(, ["note"] = "a note of more than sixteen bytes" }, ["c"] = "Thrall-Realm" },)"
            "\n";
  }
  text += "\t},\n}\n";
  // If the text were smaller, the parse would not read it into chunks, and the chunk count below
  // would prove nothing.
  ASSERT_GT(text.size(), luasv::ReadOptions{}.arena_from) << "large enough to be read into chunks";
  quorvane::test::TempDir dir;
  quorvane::test::write_text(saved_file(dir.path(), "A", "WowQuorvane.lua"), text);

  // Giving warm memory back on both sides of the read lets the two chunk counts be compared
  // directly.
  base::give_back_warm_memory();
  const std::size_t before = base::ValueArena::chunks_mapped();
  const Gathered r = run(dir.path(), true);
  // The file has no WowQuorvaneDB, so there is no trophy stream and no source; only the table
  // stream of 3000 facts and one character remains.
  EXPECT_EQ(summary(r.gathered), "ids A=aa | streams quorvane:aa:4:3000:1 | sources");
  base::give_back_warm_memory();
  // The streams in r still hold all 3000 records at this point, so an equal count means none of
  // them lives in a chunk of the document.
  EXPECT_EQ(base::ValueArena::chunks_mapped(), before);
}

// A collector file as the game lays it out, of about `facts` fact entries in the current stream
// and two older streams: a dozen characters (some of them unusable), facts of several kinds (some
// of no known kind, some seen by characters the table does not list), pending and collected
// trophies (some of them unusable). The same arguments give the same text.
std::string mixed_collector_file(std::string_view id, int facts) {
  // A fixed starting state makes next deterministic, so the same arguments always give the same
  // text and the expected counts below stay fixed.
  std::uint64_t state = 7;
  const auto next = [&state](int below) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // next(below) gives a value from 0 to below - 1.
    return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(below));
  };
  const auto fraction = [&next] { return "0." + std::to_string(1000 + next(9000)); };
  const auto fact_list = [&](int count) {
    std::string out = "{\n";
    for (int n = 1; n <= count; ++n) {
      out += "\t\t{\n\t\t\t[\"c\"] = \"Char" + std::to_string(next(14)) +
             "-Realm\",\n\t\t\t[\"d\"] = ";
      // The fact kind cycles with n % 6. Remainders 0 to 3 give npc, quest_done, vendor and
      // quest_spot records; 4 gives a kind that differs from npc only in case; 5 gives a text that
      // is not a record.
      switch (n % 6) {
        case 0:
          out += "{ [\"k\"] = \"npc\", [\"npc\"] = " + std::to_string(1 + next(20000)) +
                 ", [\"map\"] = 1429, [\"x\"] = " + fraction() + ", [\"y\"] = " + fraction() +
                 ", [\"name\"] = \"Kobold \\\"Miner\\\"\", [\"level\"] = " +
                 std::to_string(1 + next(60)) + " }";
          break;
        case 1:
          out += "{ [\"k\"] = \"quest_done\", [\"quest\"] = " + std::to_string(next(9000)) +
                 ", [\"level\"] = " + std::to_string(next(60)) + " }";
          break;
        case 2:
          out += "{ [\"k\"] = \"vendor\", [\"npc\"] = " + std::to_string(next(20000)) +
                 ", [\"item\"] = " + std::to_string(next(24000)) + ", [\"price\"] = 1.5 }";
          break;
        case 3:
          out +=
              "{ [\"k\"] = \"quest_spot\", [\"quest\"] = 12, [\"i\"] = 2, [\"map\"] = 1411, "
              "[\"x\"] = " +
              fraction() + ", [\"y\"] = " + fraction() + ", [\"seen_by\"] = \"Someone\" }";
          break;
        case 4:
          out += "{ [\"k\"] = \"Npc\", [\"npc\"] = 5 }";
          break;
        default:
          out += "\"not a record\"";
          break;
      }
      // Each entry ends with the -- [n] comment that follows list items in the game's layout.
      out += ",\n\t\t}, -- [" + std::to_string(n) + "]\n";
    }
    return out + "\t}";
  };
  std::string text = "WowQuorvaneSightings = {\n\t[\"characters\"] = {\n";
  // Twelve characters: character 5 has a lowercase faction, character 7 has no name, every fourth
  // character from 3 on has no level, and all have a padded guild.
  for (int c = 0; c < 12; ++c) {
    text += "\t\t[\"Char" + std::to_string(c) + "-Realm\"] = { [\"faction\"] = \"" +
            (c == 5  ? "horde"
             : c % 2 ? "Alliance"
                     : "Horde") +
            "\"" + (c == 7 ? "" : ", [\"name\"] = \"Char" + std::to_string(c) + "\"") +
            (c % 4 == 3 ? "" : ", [\"level\"] = " + std::to_string(10 + next(50))) +
            ", [\"class\"] = 4, [\"guild\"] = \"  Guild  \" },\n";
  }
  text +=
      "\t},\n\t[\"client\"] = { [\"build\"] = 11305, [\"locale\"] = \"enUS\", "
      "[\"region\"] = 2, [\"gameVersion\"] = \"1.15.5\" },\n\t[\"facts\"] = " +
      fact_list(facts) + ",\n\t[\"id\"] = \"" + std::string(id) + "\",\n\t[\"older\"] = {\n";
  // Two older streams, with builds 11201 and 11202 and facts / 10 entries each, come before the
  // current stream in the output.
  for (int o = 1; o <= 2; ++o) {
    text += "\t\t{ [\"client\"] = { [\"build\"] = " + std::to_string(11200 + o) +
            " }, [\"facts\"] = " + fact_list(facts / 10) + " },\n";
  }
  text += "\t},\n\t[\"seq\"] = 7,\n\t[\"v\"] = 1,\n}\nWowQuorvaneDB = {\n\t[\"collected\"] = {\n";
  // 120 collected entries with ids drawn from 1 to 5000, so duplicates can occur; every ninth is
  // true rather than a table.
  for (int t = 0; t < 120; ++t) {
    text += "\t\t[" + std::to_string(1 + next(5000)) + "] = " + (t % 9 ? "{ 1 }" : "true") + ",\n";
  }
  text += "\t},\n\t[\"pending\"] = {\n";
  for (int p = 0; p < 30; ++p) {
    // Every seventh pending entry has npc key 0, and kills range from 0 to 3, so several entries
    // give no trophy record.
    text += "\t\t[" + std::to_string(p % 7 ? 1 + next(20000) : 0) +
            "] = { [\"kills\"] = " + std::to_string(next(4)) + ", [\"name\"] = \" Npc" +
            std::to_string(p) + " \", [\"zone\"] = \"Elwynn\" },\n";
  }
  return text + "\t},\n\t[\"schemaVersion\"] = 1,\n}\n";
}

// Without sightings only the trophy streams, the install ids and the collection sources are
// wanted, and they are had without the table's records: what comes of a large, mixed file has to
// be what the full read gives, and nothing of the document's memory may outlive the read.
TEST(ReadSightings, WithoutSightingsTheRestIsWhatTheFullReadGives) {
  // Four accounts: A is large, B is version 2 with a pending database, C holds the first half of
  // A's text, and D is small.
  quorvane::test::TempDir dir;
  const fs::path game = dir.path();
  const std::string large = mixed_collector_file(ID_A, 1500);
  ASSERT_GT(large.size(), luasv::ReadOptions{}.arena_from) << "large enough to be read into chunks";
  quorvane::test::write_text(saved_file(game, "A", "WowQuorvane.lua"), large);
  quorvane::test::write_text(saved_file(game, "B", "WowQuorvane.lua"),
                             collector_text(ID_B, "v = 2", PENDING_DB));
  quorvane::test::write_text(saved_file(game, "C", "WowQuorvane.lua"),
                             large.substr(0, large.size() / 2));
  quorvane::test::write_text(saved_file(game, "D", "WowQuorvane.lua"),
                             mixed_collector_file(ID_B, 40));

  const Gathered full = run(game, true);
  base::give_back_warm_memory();
  const std::size_t chunks_before = base::ValueArena::chunks_mapped();
  // Chunks are counted around the run without include, the path that erases facts and older before
  // building streams.
  const Gathered ids_only = run(game, false);
  base::give_back_warm_memory();
  EXPECT_EQ(base::ValueArena::chunks_mapped(), chunks_before);

  // Each fact list of n entries keeps only the entries with n % 6 from 0 to 3. So A's 1500 current
  // facts give 1000, and each older list of 150 gives 100; D's 40 give 27, and each older list of
  // 4 gives 3. B has v = 2, so it gives its id alone, and C gives nothing. Older streams come
  // before the current one, all with seq 7, and ten of the twelve characters are kept.
  EXPECT_EQ(summary(full.gathered),
            "ids A=aa B=bb D=bb | streams quorvane:aa:-:19:0:d quorvane:bb:-:18:0:d "
            "quorvane:aa:7:100:10 quorvane:aa:7:100:10 quorvane:aa:7:1000:10 "
            "quorvane:bb:7:3:10 quorvane:bb:7:3:10 quorvane:bb:7:27:10 "
            "| sources aa:2:10:104 bb:2:10:101");
  // The run without include must give exactly the full run's trophy streams, in the same order.
  std::vector<SightingStream> trophies;
  for (const SightingStream& stream : full.gathered.streams) {
    if (stream.discovery) trophies.push_back(stream);
  }
  EXPECT_EQ(ids_only.gathered.streams, trophies);
  EXPECT_EQ(ids_only.gathered.collector_ids, full.gathered.collector_ids);
  EXPECT_EQ(ids_only.gathered.collections, full.gathered.collections);
  EXPECT_EQ(ids_only.errors, full.errors);
  // The error line names C's path, so the equal errors above are not two empty texts.
  EXPECT_NE(full.errors.find("sightings " + saved_file(game, "C", "WowQuorvane.lua").string()),
            std::string::npos);
}

TEST(ReadSightings, TrophyRecordsFromPendingEntries) {
  quorvane::test::TempDir dir;
  quorvane::test::write_text(saved_file(dir.path(), "A", "WowQuorvane.lua"),
                             collector_text(ID_A, "v = 1", R"({
    ["schemaVersion"] = 1,
    ["pending"] = {
      [3100] = { ["kills"] = 2, ["name"] = "  Hogger  ", ["zone"] = "Elwynn Forest" },
      [61] = { ["kills"] = 1, ["name"] = "   ", ["zone"] = 5, ["extra"] = true },
      [0] = { ["kills"] = 4 },
      ["x"] = { ["kills"] = 4 },
      [62] = { ["kills"] = 0 },
      [63] = { ["kills"] = 1.0 },
      [64] = { ["kills"] = "1" },
      [65] = 7,
    },
  })"));
  // Trophy streams are gathered even without include. Only 3100 and 61 give records, ordered by
  // key text, so 3100 comes before 61. Keys 0 and x are not positive ids, kills of 0, 1.0 and "1"
  // are refused, and 65 is not a table. 61's blank name and numeric zone are left out, and its
  // extra member is ignored.
  const Gathered r = run(dir.path(), false);
  ASSERT_EQ(r.gathered.streams.size(), 1u);
  const SightingStream& trophies = r.gathered.streams[0];
  EXPECT_TRUE(trophies.discovery);
  EXPECT_EQ(trophies.id, ID_A);
  EXPECT_EQ(trophies.seq, std::nullopt);
  EXPECT_TRUE(trophies.characters.empty());
  // The client facts pass through client_facts, which gives the build as text.
  EXPECT_EQ(base::to_json(trophies.client), R"({"build":"11305","region":2})");
  std::vector<std::string> facts;
  for (const auto& f : trophies.facts) facts.push_back(base::to_json(f));
  EXPECT_EQ(facts, (std::vector<std::string>{
                       R"({"k":"trophy_pending","kills":2,"name":"Hogger","npc":3100,)"
                       R"("zone":"Elwynn Forest"})",
                       R"({"k":"trophy_pending","kills":1,"npc":61})"}));
}

TEST(ReadSightings, TrophyStreamsComeFirst) {
  quorvane::test::TempDir dir;
  const fs::path game = dir.path();
  quorvane::test::write_text(saved_file(game, "A", "WowQuorvane.lua"), collector_text(ID_A));
  quorvane::test::write_text(saved_file(game, "B", "WowQuorvane.lua"),
                             collector_text(ID_B, "v = 1, seq = 9", PENDING_DB));
  const Value database = sightings::test::lua("{ client = { build = 1 } }");
  const Gathered r = run(game, true, {{"Acct", &database}});
  // A has no database, so B's trophy stream is the only discovery stream and moves ahead of A's
  // table stream, while the rest keep their order. The character database's zelvik stream comes
  // last; its id starts like the one for Acct in CharacterDatabases, since both use the same
  // secret and account.
  EXPECT_EQ(summary(r.gathered),
            "ids A=aa B=bb | streams quorvane:bb:-:1:0:d quorvane:aa:4:1:1 quorvane:bb:9:1:1 "
            "zelvik:e6:-:0:0 | sources bb:2:1:1");
}

TEST(ReadSightings, SearchAddOnFiles) {
  quorvane::test::TempDir dir;
  const fs::path game = dir.path();
  // The search add-on's table gives streams only, whatever else its file holds.
  std::string search = collector_text(ID_B, "v = 1, seq = 2", PENDING_DB);
  // Twenty characters is the length of WowQuorvaneSightings, so only the global's name changes and
  // the file still holds WowQuorvaneDB.
  search.replace(search.find("WowQuorvaneSightings"), 20, "QuorvaneSearchSightings");
  quorvane::test::write_text(saved_file(game, "A", "QuorvaneSearch.lua"), search);
  quorvane::test::write_text(saved_file(game, "B", "QuorvaneSearch.lua"), collector_text(ID_A));
  const Gathered with = run(game, true);
  // Only A's search global gives a stream. B's file has no search global, and search files give no
  // ids, trophies or sources.
  EXPECT_EQ(summary(with.gathered), "ids | streams quorvane:bb:2:1:1 | sources");
  EXPECT_EQ(with.errors, "");

  // Without include the search files are not even read: an unreadable one says nothing.
  quorvane::test::write_text(saved_file(game, "C", "QuorvaneSearch.lua"),
                             "QuorvaneSearchSightings = {");
  const Gathered without = run(game, false);
  EXPECT_EQ(summary(without.gathered), "ids | streams | sources");
  EXPECT_EQ(without.errors, "");
}

TEST(ReadSightings, CharacterDatabases) {
  quorvane::test::TempDir dir;
  const Value plain = sightings::test::lua(R"({ client = { build = 5 } })");
  const Value sample = sightings::test::lua(R"({ sample = true, client = { build = 6 } })");
  const Value sample_text = sightings::test::lua(R"({ sample = "true" })");
  const std::vector<AccountDatabase> databases = {
      {"Acct", &plain}, {"Demo", &sample}, {"Other", &sample_text}, {"Null", nullptr}};
  // Demo is skipped for its boolean sample flag. Other's sample is a text, so that database is
  // read, and Null reads as an empty value, which makes three streams.
  const Gathered first = run(dir.path(), true, databases);
  ASSERT_EQ(first.gathered.streams.size(), 3u);
  // The first 32 hexadecimal digits of SHA-256 over "s3cret:Acct" and "s3cret:Other".
  EXPECT_EQ(first.gathered.streams[0].id, "e6982cca9de6d4eac421cbf1f2f89069");
  EXPECT_EQ(first.gathered.streams[0].source, "zelvik");
  EXPECT_EQ(base::to_json(first.gathered.streams[0].client), R"({"build":"5"})");
  // streams[1] belongs to Other, the second database that is read.
  EXPECT_EQ(first.gathered.streams[1].id, "2809b3dfd160928ec05f0477ffe00024");
  EXPECT_EQ(first.gathered.streams[2].source, "zelvik");

  const Gathered again = run(dir.path(), true, databases);
  EXPECT_EQ(again.gathered.streams, first.gathered.streams);
  const Gathered other_secret = run(dir.path(), true, databases, "another");
  // A different secret changes the id for the same account.
  EXPECT_NE(other_secret.gathered.streams[0].id, first.gathered.streams[0].id);
  // Databases are only for runs that gather sightings.
  EXPECT_TRUE(run(dir.path(), false, databases).gathered.streams.empty());
}

TEST(ReadSightings, FilesThatCannotBeReadAreReportedAndSkipped) {
  quorvane::test::TempDir dir;
  const fs::path game = dir.path();
  // The doubled equals sign on the text's third line makes the parse fail there.
  const std::string broken = "WowQuorvaneSightings = {\n\t[\"v\"] = 1,\n\t[\"id\"] = = \"x\",\n}\n";
  const fs::path broken_path = saved_file(game, "A", "WowQuorvane.lua");
  quorvane::test::write_text(broken_path, broken);
  const fs::path folder_path = saved_file(game, "B", "WowQuorvane.lua");
  // A folder where the file should be fails to read, with the system's error text.
  fs::create_directories(folder_path);
  const fs::path fifo_path = saved_file(game, "C", "WowQuorvane.lua");
  // Opening a FIFO for reading blocks until a writer appears, so the read must refuse it as not a
  // regular file; returns_within bounds the run to ten seconds.
  ASSERT_TRUE(quorvane::test::make_fifo(fifo_path));
  // Missing files are no news: an account without the add-on, one with a dangling link, and a
  // file where an account folder would be.
  fs::create_directories(saved_file(game, "D", "x").parent_path());
  fs::create_directories(saved_file(game, "E", "x").parent_path());
  // fs::exists follows links, so a dangling link does not exist to it and counts as missing.
  fs::create_symlink(game / "nowhere.lua", saved_file(game, "E", "WowQuorvane.lua"));
  // A plain file in the account folder is listed as an account, and the path beneath it does not
  // exist.
  quorvane::test::write_text(game / "WTF" / "Account" / "E.txt", "");
  quorvane::test::write_text(saved_file(game, "F", "WowQuorvane.lua"), collector_text(ID_B));
  const fs::path search_path = saved_file(game, "G", "QuorvaneSearch.lua");
  quorvane::test::write_text(search_path, "QuorvaneSearchSightings = { 1, \"open }");

  Gathered r;
  ASSERT_TRUE(quorvane::test::returns_within(std::chrono::seconds(10), {fifo_path},
                                             [&] { r = run(game, true); }));
  const auto parse_error = [](std::string_view text) {
    auto parsed = luasv::parse_saved_variables(text);
    return parsed ? std::string("parsed") : parsed.error();
  };
  ASSERT_TRUE(parse_error(broken).starts_with("SavedVariables parse error at line 3: "))
      << parse_error(broken);
  // Lines come in reading order: the collector files of A, B and C by account, then G's search
  // file.
  EXPECT_EQ(r.errors, "sightings " + broken_path.string() + ": " + parse_error(broken) + "\n" +
                          "sightings " + folder_path.string() + ": Is a directory (os error 21)\n" +
                          "sightings " + fifo_path.string() + ": not a regular file\n" +
                          "sightings " + search_path.string() + ": " +
                          parse_error("QuorvaneSearchSightings = { 1, \"open }") + "\n");
  // Only F's collector file gives anything; D and E stay silent.
  EXPECT_EQ(summary(r.gathered), "ids F=bb | streams quorvane:bb:4:1:1 | sources");
}

TEST(ReadSightings, CollectorSavedFiles) {
  quorvane::test::TempDir dir;
  const fs::path game = dir.path();
  const fs::path accounts = game / "WTF" / "Account";
  // The listing never opens or checks the files: it also lists B and a, which have none.
  quorvane::test::write_text(saved_file(game, "b", "WowQuorvane.lua"), "");
  fs::create_directories(accounts / "B");
  fs::create_directories(accounts / "a");
  quorvane::test::write_text(accounts / "notes.txt", "");
  const auto files = collector_saved_files(game);
  std::vector<std::string> listed;
  for (const auto& [account, path] : files) {
    listed.push_back(account + " " + path.lexically_relative(accounts).string());
  }
  // Names are sorted by bytes, so upper-case B comes before a, and notes.txt is listed as an
  // account too.
  EXPECT_EQ(listed, (std::vector<std::string>{
                        "B B/SavedVariables/WowQuorvane.lua",
                        "a a/SavedVariables/WowQuorvane.lua",
                        "b b/SavedVariables/WowQuorvane.lua",
                        "notes.txt notes.txt/SavedVariables/WowQuorvane.lua",
                    }));
  // A game folder without WTF/Account gives an empty list, not an error.
  EXPECT_TRUE(collector_saved_files(game / "missing").empty());
}

}  // namespace
}  // namespace quorvane::sightings
