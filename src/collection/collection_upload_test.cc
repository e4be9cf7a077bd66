/*
 * Tests upload_collection against a fake server. One test checks the method, path, headers and
 * decoded body for both a probe and a full upload, a table maps each status and body to the
 * expected UploadResult and exact stderr text, and the remaining tests cover a timeout, a dropped
 * connection, an answer above the cap and a session pointed at another host.
 */
#include "collection/collection_upload.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "collection/collection_document.h"
#include "collection/collection_fixture.h"
#include "net/http_client.h"
#include "runtime/runtime.h"
#include "tests/support/fake_server.h"

namespace quorvane::collection {
namespace {

using namespace std::chrono_literals;
using sightings::DeliveryOutcome;
using test::DIGEST_A;
using test::INSTALL_A;
using Kind = UploadResult::Kind;

// The outcomes an answer can map to apart from failures; counted is true only for an accepted
// nonzero count.
const UploadResult SEND_FULL{Kind::SendFull, false, DeliveryOutcome::Normal};
const UploadResult COUNTED{Kind::Accepted, true, DeliveryOutcome::Normal};
const UploadResult NOT_COUNTED{Kind::Accepted, false, DeliveryOutcome::Normal};
const UploadResult REFUSED{Kind::Refused, false, DeliveryOutcome::Normal};
UploadResult failed(DeliveryOutcome reason) {
  return UploadResult{Kind::Failed, false, reason};
}

class CollectionUploadTest : public ::testing::Test {
 protected:
  // One upload of source(INSTALL_A); answers what it wrote to stderr.
  std::string upload(bool probe, UploadResult& result) {
    ::testing::internal::CaptureStderr();
    // run_sync drives the upload to completion while stderr is captured, so the returned text is
    // everything the call logged.
    result = runtime_.run_sync(
        upload_collection(runtime_, session_, source_, DIGEST_A, probe, options_));
    return ::testing::internal::GetCapturedStderr();
  }

  quorvane::test::FakeServer server_;
  // The clock's time plays no part in a single upload.
  runtime::Runtime runtime_{std::make_shared<runtime::ManualClock>()};
  account::ApiSession session_{server_.base_url(), "token-1", *net::http_client(), test::ACCOUNT_1};
  sightings::SiteCallOptions options_;
  sightings::CollectionSource source_ = test::source(INSTALL_A);
};

TEST_F(CollectionUploadTest, PostsGzippedJsonWithTheBearerToken) {
  // The same reply serves both rounds; clear_log makes requests() show only the current round's
  // request.
  server_.on("POST", std::string(COLLECTION_PATH), quorvane::test::Reply{200, R"({"trophies":2})"});
  for (bool probe : {false, true}) {
    server_.clear_log();
    UploadResult result;
    EXPECT_EQ(upload(probe, result), "");
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/app/collection");
    // The bearer token and version header come from the session's request settings, not from
    // upload_collection itself.
    EXPECT_EQ(request.header("Authorization"), "Bearer token-1");
    EXPECT_EQ(request.header("X-Quorvane-Version"), "0.1.17");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Content-Encoding"), "gzip");
    // uploaded_text undoes the gzip, and the body must equal probe_body or full_body exactly.
    EXPECT_EQ(test::uploaded_text(request.body),
              probe ? probe_body(INSTALL_A, DIGEST_A) : full_body(source_, DIGEST_A));
  }
}

// line is the exact stderr text, empty for the statuses that log nothing: 200, 401 and 429.
struct AnswerCase {
  const char* name;
  bool probe;
  int status;
  const char* body;
  UploadResult result;
  const char* line;  // what goes to stderr
};

class CollectionAnswerTest : public CollectionUploadTest,
                             public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(CollectionAnswerTest, MeansWhatTheTableSays) {
  const AnswerCase& c = GetParam();
  server_.on("POST", std::string(COLLECTION_PATH), quorvane::test::Reply{c.status, c.body});
  UploadResult result;
  EXPECT_EQ(upload(c.probe, result), c.line);
  EXPECT_EQ(result, c.result);
}

// The "2 trophies" in the 400 and 413 lines is the trophy count of source_. A 299 with a valid
// body still fails, since only 200 is read, and a 302 is not followed.
INSTANTIATE_TEST_SUITE_P(
    Cases, CollectionAnswerTest,
    ::testing::Values(
        AnswerCase{"ProbeWantsAll", true, 200, R"({"upload":true})", SEND_FULL, ""},
        AnswerCase{"ProbeCounted", true, 200, R"({"upload":false,"trophies":12})", COUNTED, ""},
        AnswerCase{"ProbeNotCounted", true, 200, R"({"upload":false,"trophies":0})", NOT_COUNTED,
                   ""},
        AnswerCase{"ProbeWithoutCount", true, 200, R"({"upload":false})",
                   failed(DeliveryOutcome::Retry), ""},
        AnswerCase{"ProbeWithoutUpload", true, 200, R"({"trophies":12})",
                   failed(DeliveryOutcome::Retry), ""},
        AnswerCase{"ProbeUploadNotBoolean", true, 200, R"({"upload":1,"trophies":12})",
                   failed(DeliveryOutcome::Retry), ""},
        AnswerCase{"Counted", false, 200, R"({"trophies":3})", COUNTED, ""},
        AnswerCase{"CountedLastOfTwo", false, 200, R"({"trophies":-1,"trophies":3})", COUNTED, ""},
        AnswerCase{"FullIgnoresUpload", false, 200, R"({"upload":true,"trophies":3})", COUNTED, ""},
        AnswerCase{"NoneCounted", false, 200, R"({"trophies":0})", NOT_COUNTED, ""},
        AnswerCase{"CountIsFloat", false, 200, R"({"trophies":2.0})",
                   failed(DeliveryOutcome::Retry), ""},
        AnswerCase{"CountNegative", false, 200, R"({"trophies":-1})",
                   failed(DeliveryOutcome::Retry), ""},
        AnswerCase{"CountText", false, 200, R"({"trophies":"3"})", failed(DeliveryOutcome::Retry),
                   ""},
        AnswerCase{"CountMissing", false, 200, "{}", failed(DeliveryOutcome::Retry), ""},
        AnswerCase{"NotJson", false, 200, "accepted", failed(DeliveryOutcome::Retry), ""},
        AnswerCase{"NotAnObject", true, 200, "[true]", failed(DeliveryOutcome::Retry), ""},
        AnswerCase{"BadRequest", false, 400, "", REFUSED, "collection 2 trophies: 400\n"},
        AnswerCase{"TooLarge", true, 413, "", REFUSED, "collection 2 trophies: 413\n"},
        AnswerCase{"Unauthorized", false, 401, "", failed(DeliveryOutcome::SignedOut), ""},
        AnswerCase{"UpdateRequired", false, 403, R"({"error":{"code":"update_required"}})",
                   failed(DeliveryOutcome::UpdateRequired), "collection: 403 update_required\n"},
        AnswerCase{"Forbidden", true, 403, R"({"error":{"code":"banned"}})",
                   failed(DeliveryOutcome::Off), "collection: 403 banned\n"},
        AnswerCase{"ForbiddenCodeEscaped", false, 403, R"({"error":{"code":"a\nb\\"}})",
                   failed(DeliveryOutcome::Off), "collection: 403 a\\x0ab\\x5c\n"},
        AnswerCase{"ForbiddenCodeNotText", false, 403, R"({"error":{"code":5}})",
                   failed(DeliveryOutcome::Off), "collection: 403 \n"},
        AnswerCase{"ForbiddenNoBody", false, 403, "", failed(DeliveryOutcome::Off),
                   "collection: 403 \n"},
        AnswerCase{"UpdateRequiredNotExactly", false, 403,
                   R"({"error":{"code":"Update_Required"}})", failed(DeliveryOutcome::Off),
                   "collection: 403 Update_Required\n"},
        AnswerCase{"RateLimited", false, 429, "", failed(DeliveryOutcome::Paused), ""},
        AnswerCase{"ServerError", false, 500, "", failed(DeliveryOutcome::Retry),
                   "collection: 500\n"},
        AnswerCase{"Redirect", true, 302, "", failed(DeliveryOutcome::Retry), "collection: 302\n"},
        AnswerCase{"OddStatus", false, 299, R"({"trophies":3})", failed(DeliveryOutcome::Retry),
                   "collection: 299\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The 200ms timeout fires long before the 5s delay, and the logged error must not contain the
// token.
TEST_F(CollectionUploadTest, NoAnswerInTimeIsARetry) {
  options_.collection_timeout = 200ms;
  server_.on("POST", std::string(COLLECTION_PATH),
             quorvane::test::Reply{.status = 200, .body = R"({"trophies":2})", .delay = 5s});
  UploadResult result;
  const std::string err = upload(false, result);
  EXPECT_EQ(result, failed(DeliveryOutcome::Retry));
  EXPECT_TRUE(err.starts_with("collection: ")) << err;
  EXPECT_EQ(err.find("token-1"), std::string::npos);
}

// The body breaks off mid-JSON and the connection drops, which is a transport error rather than a
// parse failure.
TEST_F(CollectionUploadTest, DroppedConnectionIsARetry) {
  server_.on("POST", std::string(COLLECTION_PATH),
             quorvane::test::Reply{.status = 200, .chunks = {R"({"troph)"}, .break_off = true});
  UploadResult result;
  const std::string err = upload(false, result);
  EXPECT_EQ(result, failed(DeliveryOutcome::Retry));
  EXPECT_TRUE(err.starts_with("collection: ")) << err;
}

TEST_F(CollectionUploadTest, AnswerAboveTheCapIsARetry) {
  std::string huge(sightings::COLLECTOR_ANSWER_CAP + 1, ' ');
  // {"trophies":1} is 14 characters, so the body is valid JSON padded with spaces to one byte over
  // the cap, and it is still rejected for its size.
  huge.replace(0, 14, R"({"trophies":1})");
  server_.on("POST", std::string(COLLECTION_PATH), quorvane::test::Reply{200, std::move(huge)});
  UploadResult result;
  const std::string err = upload(false, result);
  EXPECT_EQ(result, failed(DeliveryOutcome::Retry));
  EXPECT_TRUE(err.starts_with("collection: ")) << err;
}

// With the session's site set to another host, the upload ends in Retry and the logged line does
// not include the token.
TEST_F(CollectionUploadTest, TokenNeverTravelsToAnotherHost) {
  session_.site = "http://example.org";
  UploadResult result;
  const std::string err = upload(false, result);
  EXPECT_EQ(result, failed(DeliveryOutcome::Retry));
  EXPECT_TRUE(err.starts_with("collection: ")) << err;
  EXPECT_EQ(err.find("token-1"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::collection
