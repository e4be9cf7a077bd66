/*
 * Tests the Battle.net refresh end to end against a fake site from SiteFixture, and its pure
 * helpers on their own. Each fixture call builds a fresh RefreshHost around shared members, runs
 * forever_refresh to completion and returns the delay it answers. Events come in through an
 * AccountHost callback into a vector guarded by a mutex, and a counter records how often the
 * manifest is asked. The fixture outlives the cases of a table, so each looped test clears the
 * request log, the events and often the forever folder before every case.
 */
#include "forever/refresh.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "account/saved.h"
#include "forever/cache_files.h"
#include "forever/record_writer.h"
#include "forever/site_fetch.h"
#include "forever/site_fixture.h"
#include "sheet/test_fixture.h"
#include "state/kick.h"
#include "state/settings.h"

namespace quorvane::forever {
namespace {

using namespace testing;
using base::Value;
using quorvane::test::FakeSite;
using quorvane::test::Reply;
using sheet::LinkableCharacter;

// Answers the snapshot and the game folder from one Settings value, so setting wow_path is what
// gives the refresh a game folder.
struct TestSettings : state::SettingsReader {
  state::Settings value;
  state::Settings snapshot() const override { return value; }
  std::optional<std::string> game_folder() const override { return value.wow_path; }
};

class Refresh : public SiteFixture {
 protected:
  // Both add-ons are chosen by default; a later case shows that only the exact spelling
  // "tallowmark" makes the refresh ask the manifest.
  Refresh() { settings_.value.addons = {"zelvik", "tallowmark"}; }

  // The host is rebuilt on each call so that changed settings, roster switches and counters are
  // seen; run_sync waits for the task and returns its delay.
  std::uint64_t refresh(bool fresh = false) {
    RefreshHost host{runtime_,
                     account_,
                     events_host_,
                     kick_,
                     settings_,
                     data_dir_,
                     dbs_,
                     [this]() -> runtime::Task<addons::ManifestFeatures> {
                       // Counted so that tests can check the manifest is asked only when the
                       // roster add-on is chosen.
                       ++manifest_calls_;
                       co_return addons::ManifestFeatures{.guild_roster = guild_roster_};
                     }};
    return runtime_.run_sync(forever_refresh(host, fresh));
  }
  // Takes a copy under the same lock the event callback takes.
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The character list answer with the world's two characters and the given stamp.
  static Reply characters_with(std::optional<std::uint64_t> fetched_at) {
    auto answer = base::parse_json(FakeSite::world_characters().body);
    // With no stamp the key is erased, so the answer has no fetchedAt at all rather than a null
    // one.
    if (fetched_at) {
      answer->as_map().set("fetchedAt", Value(*fetched_at));
    } else {
      answer->as_map().erase("fetchedAt");
    }
    return Reply{200, base::to_json(*answer)};
  }
  // Writes a stored list of the world's characters, fetched and saved at NOW, under the given
  // account key, as a refresh would have left it.
  void store_list(std::string account) {
    auto answer = base::parse_json(FakeSite::world_characters().body);
    const base::List& characters = *answer->get_list("characters");
    AccountCharacters list{NOW, NOW, std::move(account),
                           std::vector<Value>(characters.begin(), characters.end())};
    write_account_characters(forever_, list);
  }
  std::filesystem::path list_path() const { return forever_ / "account-characters.json"; }

  state::Kick kick_;
  TestSettings settings_;
  wow::AddonDbCache dbs_{std::nullopt, *clock_};
  bool guild_roster_ = true;
  int manifest_calls_ = 0;
  std::mutex mutex_;
  std::vector<std::string> events_;  // "name payload"
  // Each emitted event is recorded as its name, a space and its payload as JSON.
  account::AccountHost events_host_{
      &runtime_, nullptr, [this](std::string_view name, const Value& payload) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::string(name) + " " + base::to_json(payload));
      }};
};

// The changed event carries no payload, so it is recorded with a JSON null.
const std::string CHANGED = "battlenet-characters-changed null";

// Signed out, the refresh sends no request yet still emits one change, answers the long delay and
// stamps the kick with the clock's time.
TEST_F(Refresh, SignedOutSendsNothing) {
  account::remove_saved_account(account_.account_path);
  clock_->set_unix_secs(NOW + 77);
  EXPECT_EQ(refresh(), REFRESH_DELAY);
  EXPECT_EQ(events(), std::vector<std::string>{CHANGED});
  EXPECT_TRUE(site_.requests().empty());
  EXPECT_EQ(kick_.last_refresh_at.load(), NOW + 77);
}

// With the roster switch on, a third batch asks for the guild's members; with it off, or with the
// add-on spelled "Tallowmark", only the two own characters are asked for, and in the last case the
// manifest is never consulted.
TEST_F(Refresh, TheWholeWorldWithAndWithoutTheGuildGate) {
  struct Case {
    std::vector<std::string> addons;
    bool guild_roster;
    int manifest_calls;
    std::vector<std::vector<std::string>> batches;
  };
  const Case cases[] = {
      {{"zelvik", "tallowmark"},
       true,
       1,
       {{"aelwyn-stormhold"}, {"borin-ironhand"}, {"cadric-vale"}}},
      {{"zelvik", "tallowmark"}, false, 1, {{"aelwyn-stormhold"}, {"borin-ironhand"}}},
      {{"zelvik", "Tallowmark"}, true, 0, {{"aelwyn-stormhold"}, {"borin-ironhand"}}},
  };
  for (const auto& c : cases) {
    // The fixture persists across cases, so the log, the folder, the events and the counter are
    // reset before each one.
    site_.server().clear_log();
    std::filesystem::remove_all(forever_);
    {
      std::lock_guard lock(mutex_);
      events_.clear();
    }
    manifest_calls_ = 0;
    settings_.value.addons = c.addons;
    guild_roster_ = c.guild_roster;

    EXPECT_EQ(refresh(true), REFRESH_DELAY);
    EXPECT_EQ(manifest_calls_, c.manifest_calls);
    EXPECT_EQ(member_batches(), c.batches);
    EXPECT_EQ(events(),
              (std::vector<std::string>{CHANGED, "battlenet-relink-due false", CHANGED, CHANGED}));
    // The player's own characters are asked for fresh, guild members never.
    const auto members = site_.requests_to("/api/app/forever/members");
    // The first members request carries a "fresh" key; when a guild batch ran, the last request
    // (that batch) carries none.
    EXPECT_NE(members.front().body.find("\"fresh\""), std::string::npos);
    if (c.batches.size() == 3) {
      EXPECT_EQ(members.back().body.find("\"fresh\""), std::string::npos);
    }

    // The stored list keeps the account's hashed key, the save time, the site's fetch stamp and
    // both characters.
    auto list = read_account_characters_file(list_path());
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->account, account::hashed_key(EMAIL));
    EXPECT_EQ(list->saved_at, NOW);
    EXPECT_EQ(list->fetched_at, FakeSite::WORLD_FETCHED_AT);
    EXPECT_EQ(list->characters.size(), 2u);
    EXPECT_TRUE(read_character_file(character_file_path(forever_, "us", "borin-ironhand")));
    EXPECT_TRUE(read_character_file(character_file_path(forever_, "eu", "aelwyn-stormhold")));
    // The guild file exists only when the guild batch ran.
    EXPECT_EQ(read_guild_file(guild_file_path(forever_, "eu", "night-watch")).has_value(),
              c.batches.size() == 3);
    const auto list_request = site_.requests_to("/api/app/characters").at(0);
    // The list call is authorised with the signed-in token and carries no version header.
    EXPECT_EQ(list_request.header("Authorization"), "Bearer token-1");
    EXPECT_FALSE(list_request.header("X-Quorvane-Version").has_value());
  }
}

// The boundary is inclusive: exactly 2,160,000 seconds old is due, one second less is not, a stamp
// 3,000,000 seconds in the future counts as just fetched, and a missing stamp is due.
TEST_F(Refresh, RelinkDueAtTwentyFiveDays) {
  struct Case {
    std::optional<std::uint64_t> fetched_at;
    bool due;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {NOW - 2'160'000, true},
      {NOW - 2'159'999, false},
      {NOW + 3'000'000, false},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mutex_);
      events_.clear();
    }
    site_.on_characters(characters_with(c.fetched_at));
    refresh();
    // The relink event is always the second one, after the first change.
    EXPECT_EQ(events().at(1), std::string("battlenet-relink-due ") + (c.due ? "true" : "false"));
    // The refresh has just stored the list, so the page command's answer from that file must agree
    // with the event.
    EXPECT_EQ(battlenet_relink_due(account_, data_dir_, NOW), c.due);
  }
}

// Only this account's stored list can make a relink due; a list of another account, one with no
// account key, or a signed-out state answer false.
TEST_F(Refresh, BattlenetRelinkDueFromTheStoredList) {
  struct Case {
    std::string what;
    std::optional<std::string> account;
    bool signed_in;
    bool due;
  };
  const Case cases[] = {
      {"this account, no fetchedAt", account::hashed_key(EMAIL), true, true},
      {"another account", account::hashed_key("other@example.org"), true, false},
      {"no account key", std::nullopt, true, false},
      {"signed out", account::hashed_key(EMAIL), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_account_characters(forever_, AccountCharacters{std::nullopt, NOW, c.account, {}});
    if (!c.signed_in) account::remove_saved_account(account_.account_path);
    EXPECT_EQ(battlenet_relink_due(account_, data_dir_, NOW), c.due);
    // Signs back in so that the next case starts from a signed-in account.
    sign_in();
  }
  // With no list file at all the answer is false.
  std::filesystem::remove(list_path());
  EXPECT_FALSE(battlenet_relink_due(account_, data_dir_, NOW));
}

// Each failed list call writes one "forever characters" line and leaves the stored list byte for
// byte as it was; that list stands in for the site's only when it belongs to this account.
TEST_F(Refresh, AFailedListFallsBackToTheStoredOne) {
  struct Case {
    Reply reply;
    std::string line;
  };
  const Case cases[] = {
      {Reply{429, ""}, "forever characters: TooMany\n"},
      {Reply{404, ""}, "forever characters: Missing\n"},
      {Reply{503, "{\"error\":{\"code\":\"busy\"}}"},
       "forever characters: Other(\"characters: 503\")\n"},
      {Reply{403, ""}, "forever characters: Other(\"characters: 403\")\n"},
  };
  for (const auto& c : cases) {
    for (bool own_list : {true, false}) {
      SCOPED_TRACE(c.line + (own_list ? " with this account's list" : " with another's"));
      site_.server().clear_log();
      {
        std::lock_guard lock(mutex_);
        events_.clear();
      }
      std::filesystem::remove_all(forever_);
      store_list(own_list ? account::hashed_key(EMAIL) : account::hashed_key("x@example.org"));
      const std::string stored = quorvane::test::read_text(list_path());
      site_.on_characters(c.reply);

      ::testing::internal::CaptureStderr();
      const auto delay = refresh();
      const std::string err = ::testing::internal::GetCapturedStderr();
      // A 429 on the list stops nothing: the passes run, and nobody asked them to wait.
      EXPECT_EQ(err, c.line);
      // This account's stored characters keep the long delay and run the member pass; another
      // account's list is ignored, leaving nothing and the short delay.
      EXPECT_EQ(delay, own_list ? REFRESH_DELAY : REFRESH_DELAY_NO_CHARACTERS);
      EXPECT_EQ(member_batches().empty(), !own_list);
      EXPECT_EQ(quorvane::test::read_text(list_path()), stored);
      // No relink event is sent when the list could not be fetched.
      for (const auto& e : events()) EXPECT_FALSE(e.starts_with("battlenet-relink-due"));
    }
  }
}

// A body one byte over SITE_ANSWER_CAP fails like a transport error: an Other line is written,
// nothing is stored and, with no characters, the short delay is answered.
TEST_F(Refresh, ATooLargeListIsATransportFailure) {
  Reply huge{200, std::string(SITE_ANSWER_CAP + 1, ' ')};
  site_.on_characters(huge);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(refresh(), REFRESH_DELAY_NO_CHARACTERS);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("forever characters: Other(\"characters: ")) << err;
  EXPECT_FALSE(std::filesystem::exists(list_path()));
}

// A 401 on the list or on the first member batch deletes the saved account, ends with a signed-out
// event and sends nothing more, yet still answers the long delay.
TEST_F(Refresh, RejectedTokenSignsOut) {
  struct Case {
    std::string what;
    bool list_refused;
  };
  const Case cases[] = {{"on the list", true}, {"in the member pass", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    site_.server().clear_log();
    sign_in();
    {
      std::lock_guard lock(mutex_);
      events_.clear();
    }
    if (c.list_refused) {
      site_.on_characters(Reply{401, ""});
    } else {
      site_.on_characters(FakeSite::world_characters());
      site_.on_members(Reply{401, ""});
    }
    EXPECT_EQ(refresh(), REFRESH_DELAY);
    EXPECT_FALSE(std::filesystem::exists(account_.account_path));
    EXPECT_EQ(events().back(),
              "signin-changed {\"signedIn\":false,\"email\":null,\"battletag\":null}");
    EXPECT_EQ(member_batches().size(), c.list_refused ? 0u : 1u);  // then nothing more is sent
    EXPECT_TRUE(site_.requests_to("/api/app/forever/guild").empty());
  }
}

// Asked to wait by the first member batch, the refresh writes one line, skips the guild pass and
// keeps the account signed in.
TEST_F(Refresh, AskedToWaitByTheMemberPass) {
  site_.on_members(
      [](const quorvane::test::LoggedRequest& r) { return members_answer(r, {}, true); });
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(refresh(), REFRESH_DELAY);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "forever: quorvane.app asked to wait, trying again next time\n");
  EXPECT_EQ(member_batches().size(), 1u);
  EXPECT_TRUE(site_.requests_to("/api/app/forever/guild").empty());
  EXPECT_TRUE(std::filesystem::exists(account_.account_path));
}

// Characters read from the game's saved add-on data are enough: the manifest is asked once, the
// site is never called and no list file is written.
TEST_F(Refresh, LocalAddonDataMeansNoSiteRequest) {
  sheet::testing::GameFolder game;
  game.install_addon();
  game.write_saved("A", R"(ZelvikDB = { client = { region = 3 }, characters = {
      k = { identity = { name = "Jaina", surname = "Proud" }, progress = { level = 60 } } } })");
  settings_.value.wow_path = game.path().string();
  EXPECT_EQ(refresh(), REFRESH_DELAY);
  EXPECT_EQ(manifest_calls_, 1);
  EXPECT_TRUE(site_.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(list_path()));
  EXPECT_EQ(events(), std::vector<std::string>{CHANGED});
}

// A level-9 character and a level -1 one are dropped, a non-integer level 9.5 and a missing level
// are kept, " Half-Way " becomes "half-way", "kr" does not enter the merge, and a negative
// fetchedAt is not read.
TEST_F(Refresh, WhichSiteCharactersEnterTheMergedList) {
  site_.on_characters(Reply{200, R"({"characters":[
      {"region":"eu","slug":"nine-lives","level":9},
      {"region":"eu","slug":" Half-Way ","level":9.5},
      {"region":"eu","slug":"no-level"},
      {"region":"eu","slug":"minus-one","level":-1},
      {"region":"kr","slug":"far-away","level":60},
      ["not","an","object"]],"fetchedAt":-5})"});
  refresh();
  // The one batch holds the two kept keys in sorted order.
  EXPECT_EQ(member_batches(), (std::vector<std::vector<std::string>>{{"half-way", "no-level"}}));
  auto list = read_account_characters_file(list_path());
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->characters.size(), 4u);  // every one with a region and a slug is stored
  EXPECT_FALSE(list->fetched_at.has_value());
}

// A "characters" that is an object and not a list stores an empty list but keeps the stamp 5, and
// the empty merge answers the short delay.
TEST_F(Refresh, NoCharactersAnywhere) {
  site_.on_characters(Reply{200, R"({"characters":{"a":1},"fetchedAt":5})"});
  EXPECT_EQ(refresh(), REFRESH_DELAY_NO_CHARACTERS);
  auto list = read_account_characters_file(list_path());
  ASSERT_TRUE(list.has_value());
  EXPECT_TRUE(list->characters.empty());
  EXPECT_EQ(list->fetched_at, 5u);
}

// A guild already in the base wins, the first extra guild fills a gap and later duplicates are
// dropped, the same key in another region is a separate entry, and order is by region, then key as
// raw bytes.
TEST(MergeCharacterEntries, LocalGuildsWinAndTheSiteFillsGaps) {
  using L = std::vector<LinkableCharacter>;
  struct Case {
    std::string what;
    L base, extra, merged;
  };
  const Case cases[] = {
      {"local guild kept", {{"a-b", "A", "eu"}}, {{"a-b", "B", "eu"}}, {{"a-b", "A", "eu"}}},
      {"site guild fills a gap", {{"a-b", {}, "eu"}}, {{"a-b", "B", "eu"}}, {{"a-b", "B", "eu"}}},
      {"same key, other region",
       {{"a-b", {}, "us"}},
       {{"a-b", "B", "eu"}},
       {{"a-b", "B", "eu"}, {"a-b", {}, "us"}}},
      {"first extra wins a gap, later ones dropped",
       {},
       {{"c-d", {}, "eu"}, {"c-d", "X", "eu"}, {"c-d", "Y", "eu"}},
       {{"c-d", "X", "eu"}}},
      {"sorted by region, key, guild as bytes",
       {{"z-z", {}, "us"}, {"b-b", {}, "eu"}},
       {{"\xc3\xa9-a", {}, "eu"}, {"a-a", {}, "eu"}},
       {{"a-a", {}, "eu"}, {"b-b", {}, "eu"}, {"\xc3\xa9-a", {}, "eu"}, {"z-z", {}, "us"}}},
  };
  // In the last case the key starting with byte 0xC3 sorts after "b-b" because that byte is above
  // every ASCII letter.
  for (const auto& c : cases) {
    EXPECT_EQ(merge_character_entries(c.base, c.extra), c.merged) << c.what;
  }
}

// Region and guild are trimmed and the slug lowercased; a blank guild or a guild given as a string
// gives none; level 10 passes, 9 fails, the text "5" is no integer and passes, and "KR" is
// refused.
TEST(SiteCharacterEntry, GuildNameTrimmedAndOptional) {
  struct Case {
    std::string json;
    std::optional<LinkableCharacter> entry;
  };
  const Case cases[] = {
      {R"({"region":" eu ","slug":"Abc-Def","guild":{"name":"  Night Watch "}})",
       LinkableCharacter{"abc-def", "Night Watch", "eu"}},
      {R"({"region":"us","slug":"a-b","guild":{"name":"   "}})",
       LinkableCharacter{"a-b", {}, "us"}},
      {R"({"region":"us","slug":"a-b","guild":"Night Watch"})", LinkableCharacter{"a-b", {}, "us"}},
      {R"({"region":"us","slug":"a-b","level":10})", LinkableCharacter{"a-b", {}, "us"}},
      {R"({"region":"us","slug":"a-b","level":"5"})", LinkableCharacter{"a-b", {}, "us"}},
      {R"({"region":"us","slug":"a-b","level":9})", std::nullopt},
      {R"({"region":"KR","slug":"a-b"})", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(site_character_entry(*base::parse_json(c.json)), c.entry) << c.json;
  }
}

}  // namespace
}  // namespace quorvane::forever
