// The fake site's archive upload routes and its mounted download host.
#include <mutex>

#include "base/crypto.h"
#include "base/gzip.h"
#include "tests/support/fake_site.h"

namespace quorvane::test {

namespace {
// Far above any part the application sends (25,000,000 bytes of JSON at most).
constexpr std::size_t MAX_GUNZIPPED = std::size_t{64} << 20;
}  // namespace

// Puts the digest check in as the default upload answer and has the upload gate report enabled. It
// then routes the add-on upload POST to receive_upload.
void FakeSite::mount_uploads() {
  downloads_.set_features(true, true);
  upload_answer_ = answer_by_digest;
  on_upload_gate(Reply{200, R"({"enabled":true})"});
  server_.on("POST", "/api/app/uploads/addon",
             [this](const LoggedRequest& request) { return receive_upload(request); });
}

// Gives 200 only when the body was gunzipped and the query carries a digest equal to the SHA-256
// hex of the gunzipped bytes. A missing digest or a body that failed to gunzip gets the 400.
Reply FakeSite::answer_by_digest(const ReceivedUpload& upload) {
  auto digest = upload.query.find("digest");
  const bool matches = upload.gunzipped && digest != upload.query.end() &&
                       base::sha256_hex(upload.body) == digest->second;
  return matches ? Reply{200, "{}"} : Reply{400, R"({"error":"digest mismatch"})"};
}

void FakeSite::on_upload(std::function<Reply(const ReceivedUpload&)> answer) {
  std::lock_guard lock(mutex_);
  upload_answer_ = std::move(answer);
}

void FakeSite::on_upload_received(std::function<void(const ReceivedUpload&)> observe) {
  std::lock_guard lock(mutex_);
  upload_observer_ = std::move(observe);
}

std::vector<FakeSite::ReceivedUpload> FakeSite::uploads() const {
  std::lock_guard lock(mutex_);
  return uploads_;
}

void FakeSite::clear_uploads() {
  std::lock_guard lock(mutex_);
  uploads_.clear();
}

Reply FakeSite::receive_upload(const LoggedRequest& request) {
  ReceivedUpload upload;
  upload.query = parse_query(request.query);
  upload.raw_query = request.query;
  upload.wire_bytes = request.body.size();
  // Gunzipping stops at MAX_GUNZIPPED. On failure the body stays empty and gunzipped stays false,
  // but the upload is still answered and recorded.
  if (auto text = base::gunzip_bytes(request.body, MAX_GUNZIPPED)) {
    upload.body = std::move(*text);
    upload.gunzipped = true;
  }
  // Copies are taken under the lock so that the answer and observer run without holding mutex_.
  // They can then call on_upload or uploads() without deadlocking.
  std::function<Reply(const ReceivedUpload&)> answer;
  std::function<void(const ReceivedUpload&)> observe;
  {
    std::lock_guard lock(mutex_);
    answer = upload_answer_;
    observe = upload_observer_;
  }
  Reply reply = answer(upload);
  // The status is filled in before the observer runs, so the observer sees what was answered.
  upload.status = reply.status;
  if (observe) observe(upload);
  // The upload is recorded only after it is answered, so uploads() never lists one still in
  // progress.
  std::lock_guard lock(mutex_);
  uploads_.push_back(std::move(upload));
  return reply;
}

}  // namespace quorvane::test
