/*
 * Table tests of the three pieces of a site call's failure handling: the debug text and its
 * escaping, the mapping from status and body to an error, and the precedence RefreshStop keeps
 * among recorded errors, including the line an Other error writes.
 */
#include "forever/site_fetch.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::forever {
namespace {

TEST(SiteFetchError, DebugTexts) {
  struct Case {
    SiteFetchError error;
    std::string text;
  };
  const Case cases[] = {
      {SiteFetchError::signed_out(), "SignedOut"},
      {SiteFetchError::too_many(), "TooMany"},
      {SiteFetchError::missing(), "Missing"},
      {SiteFetchError::other("characters: 503"), R"(Other("characters: 503"))"},
      {SiteFetchError::other("say \"hi\" \\ bye"), R"(Other("say \"hi\" \\ bye"))"},
      {SiteFetchError::other("a\nb\tc\x1b[2J\x7f\xc2\x85 \xc3\xa9"),
       R"(Other("a\nb\tc\u{1b}[2J\u{7f}\u{85} )"
       "\xc3\xa9\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_text(c.error), c.text) << c.text;
}

TEST(SiteFetchError, FromStatus) {
  struct Case {
    int status;
    std::string body;
    SiteFetchError error;
  };
  const Case cases[] = {
      {401, "", SiteFetchError::signed_out()},
      {429, "", SiteFetchError::too_many()},
      {404, "", SiteFetchError::missing()},
      {500, R"({"error":{"code":"boom"}})", SiteFetchError::other("guild eu/a-b: 500 boom")},
      {403, R"({"error":"nope"})", SiteFetchError::other("guild eu/a-b: 403 ")},
      {503, "<html>", SiteFetchError::other("guild eu/a-b: 503 ")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_error(c.status, "guild eu/a-b", c.body), c.error) << c.status;
  }
}

TEST(RefreshStop, RecordingErrors) {
  using K = SiteFetchError;
  struct Case {
    std::vector<SiteFetchError> errors;
    std::uint8_t value;
  };
  // Missing and Other leave the value at NONE, and SignedOut ends as the value whichever order it
  // arrives in.
  const Case cases[] = {
      {{K::missing(), K::other("x")}, RefreshStop::NONE},
      {{K::too_many()}, RefreshStop::ASKED_TO_WAIT},
      {{K::too_many(), K::signed_out()}, RefreshStop::SIGNED_OUT},
      {{K::signed_out(), K::too_many()}, RefreshStop::SIGNED_OUT},
  };
  for (const auto& c : cases) {
    RefreshStop stop;
    ::testing::internal::CaptureStderr();
    for (const auto& e : c.errors) stop.record(e);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(stop.value(), c.value);
  }

  RefreshStop stop;
  ::testing::internal::CaptureStderr();
  stop.record(K::other("members eu (2): 500 \x1b[2J"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "forever members eu (2): 500 \\x1b[2J\n");
}

}  // namespace
}  // namespace quorvane::forever
