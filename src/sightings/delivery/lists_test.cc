/*
 * Drives fetch_wanted_items and refresh_known_lists against the fixture's loopback site and checks
 * three things: what they leave in a fresh SightingsLedger, which requests reach the site, and
 * what goes to standard error. WantedTest covers which ids of the wanted answer are kept, the size
 * limit, failures and the once-a-day rule. KnownTest covers which streams yield build-and-locale
 * keys, which keys are fit to fetch, and when an answer replaces or keeps a key's set of texts.
 * Each test sets site replies through site_ first, then runs the coroutine to completion with
 * runtime_.run_sync.
 */
#include "sightings/delivery/lists.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "sightings/delivery/document_fixture.h"

namespace quorvane::sightings {
namespace {

using base::Value;
using testing::DocumentFixture;
using testing::NOW;
using test::Reply;

// Request paths by which the site's request log is filtered in the checks below.
constexpr std::string_view WANTED = "/api/app/sightings/wanted";
constexpr std::string_view KNOWN = "/api/app/sightings/known";

class WantedTest : public DocumentFixture {
 protected:
  // Runs the fetch and answers what it wrote to standard error.
  std::string fetch(std::uint64_t now = NOW) {
    ::testing::internal::CaptureStderr();
    // run_sync returns only when the task has finished, so the captured text holds everything the
    // fetch wrote.
    runtime_.run_sync(fetch_wanted_items(runtime_, session(), ledger_, now, options_));
    return ::testing::internal::GetCapturedStderr();
  }

  SightingsLedger ledger_;
};

// Of eight entries only three survive. The numeric text "2589" counts as its number. Zero, a
// negative, a fraction, a non-numeric text and 2147483648 (one above the largest 32-bit signed
// value) are dropped, and the survivors keep their order.
TEST_F(WantedTest, KeepsPositiveIdsInOrderAndStoresTheTime) {
  site_.on_wanted(Reply{200, R"({"items":[6948,"2589",0,-4,1.5,"abc",2147483648,7]})"});
  EXPECT_EQ(fetch(), "");
  EXPECT_EQ(ledger_.wanted, (std::vector<std::int64_t>{6948, 2589, 7}));
  EXPECT_EQ(ledger_.wanted_at, NOW);
  const auto asked = site_requests(WANTED);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "GET");
  EXPECT_EQ(asked[0].header("Authorization"), "Bearer token-1");
  EXPECT_EQ(asked[0].header("X-Quorvane-Version"), "0.1.17");
}

// A 200 answer that is JSON but has no "items" list empties the list and still stamps the time. An
// answer that is not JSON keeps both the list and the time instead.
TEST_F(WantedTest, AnAnswerWithoutAnItemsListEmptiesTheList) {
  for (const char* body : {"[1,2]", "{}", R"({"items":5})", R"({"items":{"1":2}})", "3"}) {
    SCOPED_TRACE(body);
    ledger_ = SightingsLedger{};
    ledger_.wanted = {11, 12};
    site_.on_wanted(Reply{200, body});
    fetch();
    EXPECT_TRUE(ledger_.wanted.empty());
    EXPECT_EQ(ledger_.wanted_at, NOW);
  }
}

// Ids run from 1 to the limit plus five. The list keeps the first MAX_WANTED_ITEMS and ends with
// the id equal to the limit, so the excess is cut from the end rather than the answer being
// refused.
TEST_F(WantedTest, KeepsAtMostTheLimit) {
  std::string items = R"({"items":[)";
  // Turns the trailing comma into the closing bracket.
  for (std::size_t i = 1; i <= MAX_WANTED_ITEMS + 5; ++i) items += std::to_string(i) + ",";
  items.back() = ']';
  items += "}";
  site_.on_wanted(Reply{200, items});
  fetch();
  ASSERT_EQ(ledger_.wanted.size(), MAX_WANTED_ITEMS);
  EXPECT_EQ(ledger_.wanted.back(), static_cast<std::int64_t>(MAX_WANTED_ITEMS));
}

// wanted_at is exactly one day old, so the list is due and both fetches ask. Each writes the
// status with its reason phrase on one line, and neither touches the list or its time.
TEST_F(WantedTest, AFailedRequestWritesOneLineAndChangesNothing) {
  ledger_.wanted = {11};
  ledger_.wanted_at = NOW - LIST_REFRESH_SECS;
  site_.on_wanted(Reply{500, R"({"items":[1]})"});
  EXPECT_EQ(fetch(), "sightings wanted: 500 Internal Server Error\n");
  site_.on_wanted(Reply{418, R"({"items":[1]})"});
  EXPECT_EQ(fetch(), "sightings wanted: 418 I'm a teapot\n");
  EXPECT_EQ(ledger_.wanted, std::vector<std::int64_t>{11});
  EXPECT_EQ(ledger_.wanted_at, NOW - LIST_REFRESH_SECS);
}

// The reply is held five seconds against a 200 ms limit. The single line names the failure but
// never contains the token, and the time stays unset.
TEST_F(WantedTest, ATransportFailureWritesTheErrorWithoutTheToken) {
  site_.on_wanted(Reply{.status = 200, .body = "{}", .delay = std::chrono::seconds(5)});
  options_.wanted_timeout = std::chrono::milliseconds(200);
  const std::string line = fetch();
  EXPECT_TRUE(line.starts_with("sightings wanted: ")) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  EXPECT_EQ(line.find(testing::TOKEN), std::string::npos);
  EXPECT_EQ(ledger_.wanted_at, 0u);
}

TEST_F(WantedTest, AnAnswerThatIsNotJsonChangesNothingSilently) {
  ledger_.wanted = {11};
  site_.on_wanted(Reply{200, "items: 1"});
  EXPECT_EQ(fetch(), "");
  EXPECT_EQ(ledger_.wanted, std::vector<std::int64_t>{11});
  EXPECT_EQ(ledger_.wanted_at, 0u);
}

// The list is due once now minus wanted_at reaches LIST_REFRESH_SECS. The cases are: never
// fetched, asked; one second short, not asked; exactly a day, asked; a time 500 seconds ahead of
// now, treated as fresh.
TEST_F(WantedTest, AskedOnlyOnceADay) {
  struct Case {
    std::uint64_t wanted_at;
    bool asked;
  };
  for (const Case c : {Case{0, true}, Case{NOW - LIST_REFRESH_SECS + 1, false},
                       Case{NOW - LIST_REFRESH_SECS, true}, Case{NOW + 500, false}}) {
    SCOPED_TRACE(c.wanted_at);
    // Clearing the log makes each case count only its own requests.
    site_.server().clear_log();
    ledger_ = SightingsLedger{};
    ledger_.wanted_at = c.wanted_at;
    fetch();
    EXPECT_EQ(site_requests(WANTED).size(), c.asked ? 1u : 0u);
  }
}

// A discovery stream whose client map holds the locale and, unless the text is empty, the build,
// with one fact unless with_fact is false.
SightingStream discovery_stream(std::string_view build, std::string_view locale,
                                bool with_fact = true) {
  SightingStream stream;
  stream.id = "abc";
  stream.source = std::string(SOURCE_QUORVANE);
  stream.discovery = true;
  base::Map client;
  if (!build.empty()) client.append("build", Value(build));
  client.append("locale", Value(locale));
  client.sort_by_key();
  stream.client = Value(std::move(client));
  if (with_fact) stream.facts.push_back(Value(base::Map{{"k", Value("npc")}}));
  return stream;
}

class KnownTest : public DocumentFixture {
 protected:
  // Answers what the refresh reports, namely whether the ledger changed.
  bool refresh(const std::vector<SightingStream>& streams, std::uint64_t now = NOW) {
    return runtime_.run_sync(
        refresh_known_lists(runtime_, session(), streams, ledger_, now, options_));
  }
  // Query strings of the known-list requests, in the order the site received them.
  std::vector<std::string> asked_queries() const {
    std::vector<std::string> queries;
    for (const auto& request : site_requests(KNOWN)) queries.push_back(request.query);
    return queries;
  }

  SightingsLedger ledger_;
};

// Two streams share the enUS key, yet each key is asked once, in key order. The duplicate "b:2"
// collapses and the texts come back sorted. The deDE key has no reply set and ends with an empty
// set stamped NOW.
TEST_F(KnownTest, FetchesEachKeyOnceAndKeepsItsTextsSorted) {
  site_.set_known("61000", "enUS", Reply{200, R"(["b:2","a:1","b:2"])"});
  EXPECT_TRUE(refresh({discovery_stream("61000", "enUS"), discovery_stream("61000", "enUS"),
                       discovery_stream("61000", "deDE")}));
  EXPECT_EQ(asked_queries(), (std::vector<std::string>{"build=61000&locale=deDE",
                                                       "build=61000&locale=enUS"}));
  EXPECT_EQ(ledger_.known.at("61000:enUS"),
            (KnownRecords{NOW, {"a:1", "b:2"}}));
  EXPECT_EQ(ledger_.known.at("61000:deDE"), (KnownRecords{NOW, {}}));
  // The production site: the downloads host is asked first, by document name.
  EXPECT_EQ(download_paths(), (std::vector<std::string>{"/collector/known/61000/deDE.json",
                                                        "/collector/known/61000/enUS.json"}));
}

// Each pair breaks the key's shape one way: a 13-digit build, a two- or five-letter locale, an
// underscore, an empty build, a letter in the build, a percent sign. Nothing is requested, nothing
// is stored and the refresh reports no change.
TEST_F(KnownTest, KeysUnfitForAPathAreNeverFetched) {
  std::vector<SightingStream> streams;
  for (auto [build, locale] : std::vector<std::pair<std::string, std::string>>{
           {"1234567890123", "enUS"}, {"61000", "en"}, {"61000", "enUSx"}, {"61000", "en_U"},
           {"", "enUS"}, {"61a00", "enUS"}, {"61000", "en%2"}}) {
    streams.push_back(discovery_stream(build, locale));
  }
  EXPECT_FALSE(refresh(streams));
  EXPECT_TRUE(site_requests(KNOWN).empty());
  EXPECT_TRUE(ledger_.known.empty());
}

// A non-discovery stream and a discovery stream without facts both yield no key, so nothing is
// fetched.
TEST_F(KnownTest, OnlyDiscoveryStreamsWithFactsCount) {
  SightingStream regular = discovery_stream("61000", "enUS");
  regular.discovery = false;
  EXPECT_FALSE(refresh({regular, discovery_stream("61000", "deDE", false)}));
  EXPECT_TRUE(site_requests(KNOWN).empty());
}

// The answers are a list with a non-text, an object, a 500 status and non-JSON. Each keeps the old
// set, but fetched_at moves to NOW, so the refresh still reports a change.
TEST_F(KnownTest, AnswersThatAreNotListsOfTextsKeepTheOldSet) {
  for (const Reply& reply : {Reply{200, R"(["a:1",5])"}, Reply{200, R"({"a":1})"},
                             Reply{500, "[]"}, Reply{200, "nope"}}) {
    SCOPED_TRACE(reply.body);
    ledger_.known["61000:enUS"] = KnownRecords{NOW - LIST_REFRESH_SECS, {"old"}};
    site_.set_known("61000", "enUS", reply);
    EXPECT_TRUE(refresh({discovery_stream("61000", "enUS")}));
    // The time is taken before asking, so a failure waits a full day too.
    EXPECT_EQ(ledger_.known.at("61000:enUS"), (KnownRecords{NOW, {"old"}}));
  }
}

// An empty answer list replaces the old set instead of being treated as a failure.
TEST_F(KnownTest, AnEmptyListEmptiesTheSet) {
  ledger_.known["61000:enUS"] = KnownRecords{NOW - LIST_REFRESH_SECS, {"old"}};
  EXPECT_TRUE(refresh({discovery_stream("61000", "enUS")}));
  EXPECT_EQ(ledger_.known.at("61000:enUS"), (KnownRecords{NOW, {}}));
}

// A list one second short of a day and one stamped ahead of now both count as fresh. The refresh
// reports no change, asks nothing and leaves fetched_at as it was.
TEST_F(KnownTest, AFreshListIsNotAskedAgain) {
  ledger_.known["61000:enUS"] = KnownRecords{NOW - LIST_REFRESH_SECS + 1, {"old"}};
  ledger_.known["61000:deDE"] = KnownRecords{NOW + 100, {"ahead"}};
  EXPECT_FALSE(refresh({discovery_stream("61000", "enUS"), discovery_stream("61000", "deDE")}));
  EXPECT_TRUE(site_requests(KNOWN).empty());
  EXPECT_EQ(ledger_.known.at("61000:enUS").fetched_at, NOW - LIST_REFRESH_SECS + 1);
}

}  // namespace
}  // namespace quorvane::sightings
