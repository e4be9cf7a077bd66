/*
 * Checks both passes against the fixture's fake site. The tests cover which old guild details
 * survive by age and roster, which members are asked for again, the order in which characters are
 * tried when looking up a guild, and that a stopped refresh sends nothing. They also check that
 * the member pass writes character files whatever the gate says but keeps their data only when the
 * gate is open.
 */
#include "forever/passes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "forever/cache_files.h"
#include "forever/record_reader.h"
#include "forever/site_fixture.h"

namespace quorvane::forever {
namespace {

using namespace testing;
using quorvane::test::FakeSite;
using quorvane::test::Reply;
using sheet::LinkableCharacter;

// Builds member data from the fake site's JSON. A parse failure is recorded as a test failure and
// a default value is returned, so the test goes on running.
MemberResponse member(std::string_view region, std::string_view slug, std::uint64_t fetched_at) {
  auto data = parse_member_response(FakeSite::member_json(region, slug, fetched_at));
  EXPECT_TRUE(data.has_value());
  return data ? *data : MemberResponse{};
}

class GuildPass : public SiteFixture {
 protected:
  void run(const std::vector<LinkableCharacter>& merged, const KeptMembers& kept = {}) {
    runtime_.run_sync(refresh_guild_files(runtime_, session(), forever_, merged, kept, stop_, NOW));
  }
  std::vector<std::string> guild_queries() const {
    std::vector<std::string> out;
    for (const auto& r : site_.requests_to("/api/app/forever/guild")) out.push_back(r.query);
    return out;
  }
  // The path the fake world's Night Watch guild is expected to be written to.
  std::filesystem::path guild_path() const {
    return guild_file_path(forever_, "eu", "night-watch");
  }

  RefreshStop stop_;
};

// Case one: cadric-vale at 86'399 seconds is not re-asked, and dunmir-ash at 2'505'599 is kept.
// Case two: cadric-vale at 86'400 is asked for again and gets NOW, while dunmir-ash at 2'505'600
// is dropped and not asked for because of its level of 8. In both cases gone-away is dropped as
// off the roster.
TEST_F(GuildPass, DetailsKeptByAgeAndRosterAndStaleMembersAskedAgain) {
  // The roster holds aelwyn-stormhold (60, from the member pass), cadric-vale (52) and
  // dunmir-ash (8, never asked for); "gone-away" left the guild.
  struct Case {
    std::uint64_t cadric_age, dunmir_age;
    std::vector<std::vector<std::string>> asked;
    std::vector<std::string> details;
  };
  const Case cases[] = {
      {86'399, 2'505'599, {}, {"aelwyn-stormhold", "cadric-vale", "dunmir-ash"}},
      {86'400, 2'505'600, {{"cadric-vale"}}, {"aelwyn-stormhold", "cadric-vale"}},
  };
  for (const auto& c : cases) {
    site_.server().clear_log();
    GuildFile old;
    old.fetched_at = NOW - 10;
    old.guild = {7, "Night Watch", "night-watch", std::nullopt, 3, std::nullopt};
    old.details["cadric-vale"] = member("eu", "cadric-vale", NOW - c.cadric_age);
    old.details["dunmir-ash"] = member("eu", "dunmir-ash", NOW - c.dunmir_age);
    old.details["gone-away"] = member("eu", "gone-away", NOW);
    // This entry is far past the keep age, so finding aelwyn-stormhold in the written file shows
    // the member pass's data took its place.
    old.details["aelwyn-stormhold"] = member("eu", "aelwyn-stormhold", NOW - 5'000'000);
    write_guild_file(guild_path(), old);

    const MemberResponse fresh_aelwyn = member("eu", "aelwyn-stormhold", NOW - 1);
    run({{"aelwyn-stormhold", "Night Watch", "eu"}}, {{{"eu", "aelwyn-stormhold"}, fresh_aelwyn}});

    EXPECT_EQ(member_batches(), c.asked);
    auto written = read_guild_file(guild_path());
    ASSERT_TRUE(written.has_value());
    std::vector<std::string> keys;
    for (const auto& [slug, data] : written->details) keys.push_back(slug);
    EXPECT_EQ(keys, c.details);
    EXPECT_EQ(written->details.at("aelwyn-stormhold"), fresh_aelwyn);
    // A member asked for again carries the fake site's fetch time, NOW.
    EXPECT_EQ(written->details.at("cadric-vale").fetched_at,
              c.asked.empty() ? NOW - c.cadric_age : NOW);
    // The file's time is the guild answer's, not the time the run passes in.
    EXPECT_EQ(written->fetched_at, FakeSite::WORLD_FETCHED_AT);
    EXPECT_EQ(written->members.size(), 3u);
    // Guild members get no character file of their own.
    EXPECT_FALSE(std::filesystem::exists(character_file_path(forever_, "eu", "cadric-vale")));
  }
}

TEST_F(GuildPass, TheGuildIsLookedUpThroughEachCharacterInTurn) {
  struct Case {
    std::string what;
    std::optional<Reply> guild_reply;  // none: the fake world (404 for strangers)
    std::vector<LinkableCharacter> merged;
    std::vector<std::string> queries;
    std::string err;
    bool written;
  };
  const Case cases[] = {
      {"404 tries the next character",
       std::nullopt,
       {{"aaron-nobody", "Night Watch", "eu"}, {"aelwyn-stormhold", "Night Watch", "eu"}},
       {"region=eu&character=aaron-nobody", "region=eu&character=aelwyn-stormhold"},
       "",
       true},
      {"every character 404",
       std::nullopt,
       {{"aaron-nobody", "Lost \x1b Ones", "eu"}, {"zed-nobody", "Lost \x1b Ones", "eu"}},
       {"region=eu&character=aaron-nobody", "region=eu&character=zed-nobody"},
       "forever guild eu/Lost \\x1b Ones: not found\n",
       false},
      {"500 ends the search",
       Reply{500, R"({"error":{"code":"boom"}})"},
       {{"aaron-nobody", "Night Watch", "eu"}, {"aelwyn-stormhold", "Night Watch", "eu"}},
       {"region=eu&character=aaron-nobody"},
       "forever guild eu/aaron-nobody: 500 boom\nforever guild eu/Night Watch: not found\n",
       false},
      {"an answer that is no guild",
       Reply{200, R"({"fetchedAt":1,"guild":{"id":1}})"},
       {{"aelwyn-stormhold", "Night Watch", "eu"}},
       {"region=eu&character=aelwyn-stormhold"},
       "forever guild eu/aelwyn-stormhold: ",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    site_.server().clear_log();
    // Removing the directory makes c.written reflect this case alone.
    std::filesystem::remove_all(forever_);
    if (c.guild_reply) site_.on_guild(*c.guild_reply);
    ::testing::internal::CaptureStderr();
    run(c.merged);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(guild_queries(), c.queries);
    // Cases whose expected text ends in a newline must match the whole log; the others check only
    // a prefix.
    if (c.err.ends_with("\n")) {
      EXPECT_EQ(err, c.err);
    } else {
      EXPECT_TRUE(err.starts_with(c.err)) << err;
    }
    EXPECT_EQ(std::filesystem::exists(guild_path()), c.written);
    // Neither 404s nor a 500 during guild lookup set the stop.
    EXPECT_EQ(stop_.value(), RefreshStop::NONE);
    // Restores the default guild handler, so this case's reply does not carry over into the next
    // case.
    site_.on_guild([](const quorvane::test::LoggedRequest& r) { return FakeSite::world_guild(r); });
  }
}

// A stop recorded before the run must prevent every request, including the first guild lookup.
TEST_F(GuildPass, AStoppedRefreshAsksForNoGuild) {
  stop_.record(SiteFetchError::too_many());
  run({{"aelwyn-stormhold", "Night Watch", "eu"}});
  EXPECT_TRUE(site_.requests().empty());
}

// borin-ironhand has no guild but is still kept with the gate open, so kept holds both characters.
// Its character file is written in both rounds.
TEST_F(GuildPass, MemberPassWritesOwnCharactersAndKeepsThemOnlyWithTheGate) {
  const std::vector<LinkableCharacter> merged = {{"borin-ironhand", std::nullopt, "us"},
                                                 {"aelwyn-stormhold", "Night Watch", "eu"}};
  for (bool gate : {false, true}) {
    auto kept = runtime_.run_sync(
        refresh_character_files(runtime_, session(), forever_, merged, false, gate, stop_, NOW));
    EXPECT_EQ(kept.size(), gate ? 2u : 0u);
    EXPECT_EQ(read_character_file(character_file_path(forever_, "us", "borin-ironhand")),
              member("us", "borin-ironhand", NOW));
  }
  // Regions in byte order.
  EXPECT_EQ(member_batches().front(), std::vector<std::string>{"aelwyn-stormhold"});
}

}  // namespace
}  // namespace quorvane::forever
