/*
 * Tests refresh_chatgpt_link against a fake maker site whose status route is set per case. A
 * manual clock is fixed at NOW, so a rewritten link's saved_at is predictable. Each case starts
 * from the same saved link. It checks both the file afterwards and that exactly one request
 * carried the link's token.
 */
#include "ai/link_refresh.h"

#include <gtest/gtest.h>

#include "ai/host_for_test.h"
#include "ai/link.h"
#include "tests/support/fake_maker_site.h"

namespace quorvane::ai {
namespace {

constexpr std::uint64_t SAVED = 1'600'000'000;
constexpr std::uint64_t NOW = 1'700'000'000;
const Link OLD{"link-token-1", "player@example.org", "Player", true, SAVED};

class LinkRefresh : public testing::HostFixture {
 protected:
  LinkRefresh() : HostFixture(std::make_shared<runtime::ManualClock>(NOW)) {
    auth_.bases.replace(AiProvider::ChatGpt, site_.base_url());
  }
  // The destructor body runs before site_ is destroyed, so the client is dropped while the fake
  // site still exists.
  ~LinkRefresh() override { auth_.client.reset(); }

  test::FakeMakerSite site_;
};

struct RefreshCase {
  std::string name;
  test::Reply status;
  std::optional<Link> after;
};

TEST_F(LinkRefresh, TheSiteAnswerDecidesTheLink) {
  // Only a 401 removes the link, and only a 200 with a readable, changed account rewrites it. A
  // 403 with a readable body, and an answer that lacks sharing, both leave the link as it was.
  const std::vector<RefreshCase> cases = {
      {"token refused", {401, R"({"error":"unauthorized"})"}, std::nullopt},
      {"sharing withdrawn",
       {200, R"({"email":"player@example.org","name":"Player","sharing":false})"},
       Link{OLD.token, OLD.email, OLD.name, false, NOW}},
      {"other account facts",
       {200, R"({"email":"new@example.org","plan":"pro","sharing":true})"},
       Link{OLD.token, "new@example.org", std::nullopt, true, NOW}},
      {"nothing changed",
       {200, R"({"email":"player@example.org","name":"Player","sharing":true})"},
       OLD},
      {"no sharing", {200, R"({"email":"new@example.org","name":"Player"})"}, OLD},
      {"not JSON", {200, "<html>maintenance</html>", "text/html"}, OLD},
      {"forbidden", {403, R"({"email":null,"sharing":false})"}, OLD},
      {"server error", {500, ""}, OLD},
      {"redirect", {302, ""}, OLD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Saving OLD before each case undoes whatever the previous case did to the file.
    ASSERT_TRUE(save_link(auth_.chatgpt_dir, OLD).has_value());
    site_.server().on("GET", "/api/app/chatgpt/status", c.status);
    const auto before = site_.requests_to("/api/app/chatgpt/status").size();

    run(refresh_chatgpt_link(runtime_, auth_));

    EXPECT_EQ(load_link(auth_.chatgpt_dir), c.after);
    auto asked = site_.requests_to("/api/app/chatgpt/status");
    ASSERT_EQ(asked.size(), before + 1);
    EXPECT_EQ(asked.back().header("Authorization"), "Bearer link-token-1");
  }
}

TEST_F(LinkRefresh, WithoutALinkTheSiteIsNotAsked) {
  run(refresh_chatgpt_link(runtime_, auth_));
  EXPECT_TRUE(site_.requests_to("/api/app/chatgpt/status").empty());
  // A refresh with no saved link must not create a file.
  EXPECT_EQ(load_link(auth_.chatgpt_dir), std::nullopt);
}

TEST_F(LinkRefresh, ASiteThatCannotBeReachedChangesNothing) {
  ASSERT_TRUE(save_link(auth_.chatgpt_dir, OLD).has_value());
  // A loopback port with nobody listening: the request fails to go out.
  auth_.bases.replace(AiProvider::ChatGpt, "http://127.0.0.1:1");
  run(refresh_chatgpt_link(runtime_, auth_));
  EXPECT_EQ(load_link(auth_.chatgpt_dir), OLD);
}

}  // namespace
}  // namespace quorvane::ai
