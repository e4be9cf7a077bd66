/*
 * A gtest fixture that gives each test a signed-in account whose file lives in a temporary
 * directory and whose site is the fake site. The constructor points the account at the temporary
 * file and the fake site's URL, then saves a signed-in record. session() hands out a site session
 * using that same token and client. member_batches() reads back what the code under test sent to
 * the members endpoint, members_answer() builds the reply a test returns for such a request, and
 * nth_slug() makes as many distinct slugs as a test needs.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "account/account_state.h"
#include "account/saved.h"
#include "account/site.h"
#include "base/json.h"
#include "net/http_client.h"
#include "runtime/clock.h"
#include "runtime/runtime.h"
#include "tests/support/fake_site.h"
#include "tests/support/test_files.h"

// A signed-in account against the fake site on 127.0.0.1, with a manual clock standing at the
// fake world's fetch time.
namespace quorvane::forever::testing {

// The manual clock starts here, so the clock and the fake world's fetch time agree from the first
// step.
inline constexpr std::uint64_t NOW = quorvane::test::FakeSite::WORLD_FETCHED_AT;
inline constexpr std::string_view EMAIL = "player@example.org";
inline constexpr std::string_view TOKEN = "token-1";

class SiteFixture : public ::testing::Test {
 protected:
  SiteFixture() {
    account_.account_path = tmp_.path() / "account.json";
    account_.site_base_url = site_.base_url();
    account_.client = *net::http_client();
    // Runs last because save_account receives account_, which must already carry the file path and
    // site URL set above.
    sign_in();
  }

  void sign_in() {
    account::Saved saved{std::string(TOKEN), std::string(EMAIL), "Player#1234", NOW,
                         site_.base_url()};
    // A fatal assertion in a helper returns only from sign_in, not from the test, but it still
    // marks the test as failed.
    ASSERT_TRUE(account::save_account(account_, saved).has_value());
  }

  account::SiteSession session() const {
    // The token is the same TOKEN that sign_in saved, so requests made with this session match the
    // saved account.
    return {site_.base_url(), std::string(TOKEN), account_.client};
  }

  // The slugs of every members request, one list per request.
  std::vector<std::vector<std::string>> member_batches() const {
    std::vector<std::vector<std::string>> batches;
    for (const auto& request : site_.requests_to("/api/app/forever/members")) {
      auto body = base::parse_json(request.body);
      std::vector<std::string> slugs;
      // A body that does not parse, or has no "characters" list, still adds an empty batch, so the
      // batch count always equals the request count.
      if (body && body->get_list("characters")) {
        for (const auto& slug : *body->get_list("characters")) slugs.emplace_back(slug.as_string());
      }
      batches.push_back(std::move(slugs));
    }
    return batches;
  }

  quorvane::test::TempDir tmp_;
  // tmp_ is declared above, so the temporary directory exists before these paths are taken from
  // it.
  const std::filesystem::path data_dir_ = tmp_.path();
  const std::filesystem::path forever_ = tmp_.path() / "archive" / "forever";
  quorvane::test::FakeSite site_;
  account::Account account_;
  std::shared_ptr<runtime::ManualClock> clock_ = std::make_shared<runtime::ManualClock>(NOW);
  // clock_ is declared before runtime_, so the shared clock is built before the runtime that
  // receives it.
  runtime::Runtime runtime_{clock_};
};

// A members answer: each slug of the request delivered with data fetched at `fetched_at`, except
// those in `pending`; `paused` as given.
inline quorvane::test::Reply members_answer(const quorvane::test::LoggedRequest& request,
                                            const std::set<std::string>& pending = {},
                                            bool paused = false, std::uint64_t fetched_at = NOW) {
  // Expects a request body carrying "region" and "characters"; the results are dereferenced
  // without a check.
  auto body = base::parse_json(request.body);
  const std::string region(*body->get_string("region"));
  std::string members = "{", pending_list = "[";
  for (const auto& slug : *body->get_list("characters")) {
    const std::string s(slug.as_string());
    if (pending.contains(s)) {
      // A size above 1 means something follows the opening bracket, so the comma goes only between
      // entries.
      if (pending_list.size() > 1) pending_list += ",";
      base::append_json_string(pending_list, s);
      continue;
    }
    if (members.size() > 1) members += ",";
    base::append_json_string(members, s);
    members += ":" + quorvane::test::FakeSite::member_json(region, s, fetched_at);
  }
  // Example: characters ["a-b","c-d"] with pending {"c-d"} give
  // {"members":{"a-b":…},"pending":["c-d"],"paused":false}.
  return {200, "{\"members\":" + members + "},\"pending\":" + pending_list +
                   "],\"paused\":" + (paused ? "true" : "false") + "}"};
}

// "a…-x": distinct letter-only slugs.
inline std::string nth_slug(std::size_t i) {
  std::string name;
  // Base-26 digits, least significant first, with a do-while so 0 still yields one letter: 0 gives
  // "chara-x", 26 gives "charab-x" and 27 gives "charbb-x".
  do {
    name.push_back(static_cast<char>('a' + i % 26));
    i /= 26;
  } while (i > 0);
  return "char" + name + "-x";
}

}  // namespace quorvane::forever::testing
