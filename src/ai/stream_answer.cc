/*
 * Turns one page request into a streamed provider answer. A Registration puts a fresh StreamStop
 * into the shared cancel table under the request id, answer_request builds the HTTP request, and
 * relay_answer carries the transfer. The registration is moved into whichever job produces the
 * result, so the table entry is removed when the last copy of the registration goes away with that
 * job.
 */
#include "ai/stream_answer.h"

#include "ai/answer_relay.h"
#include "ai/provider_credential.h"
#include "ai/stream_request.h"
#include "net/url.h"

namespace quorvane::ai {
namespace {

// Removes the entry only while it is still this stream's.
class Registration {
 public:
  // Assigning rather than inserting replaces an older stream's stop for the same id; that older
  // stream still holds its own pointer.
  Registration(std::shared_ptr<AiRequests> requests, std::string id)
      : requests_(std::move(requests)), id_(std::move(id)), stop_(std::make_shared<StreamStop>()) {
    std::lock_guard lock(requests_->mutex);
    requests_->cancels[id_] = stop_;
  }
  // Comparing the stored pointer with stop_ means an older stream that ends late leaves a newer
  // registration of the same id in place.
  ~Registration() {
    std::lock_guard lock(requests_->mutex);
    auto it = requests_->cancels.find(id_);
    if (it != requests_->cancels.end() && it->second == stop_) requests_->cancels.erase(it);
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  const std::shared_ptr<StreamStop>& stop() const { return stop_; }

 private:
  std::shared_ptr<AiRequests> requests_;
  std::string id_;
  std::shared_ptr<StreamStop> stop_;
};

}  // namespace

namespace {

// The provider request for the page's body, or the refusal that keeps it from being sent.
std::expected<net::Request, AiError> answer_request(const AuthState& auth, AiProvider provider,
                                                    base::Value body) {
  auto target = stream_target(provider, std::move(body), auth.bases.base(provider));
  if (!target) return std::unexpected(std::move(target.error()));
  auto credential = provider_credential(auth.chatgpt_dir, auth.keys_path, provider);
  if (!credential) return std::unexpected(ai_error("signin", credential.error()));
  // Checked after the credential is read and before any request is built, so a refused address is
  // never given the key.
  if (!net::may_send_credentials(target->url)) {
    return std::unexpected(
        network_error(provider, "a key is sent only over https or to this computer"));
  }
  net::Request request;
  request.method = "POST";
  request.url = std::move(target->url);
  request.body = std::move(target->body);
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "text/event-stream"}};
  for (auto& header : provider_auth_headers(provider, *credential)) {
    request.headers.push_back(std::move(header));
  }
  // Only a body that asked for fallbacks gets the extra beta header.
  if (target->anthropic_fallbacks) {
    request.headers.push_back({"anthropic-beta", "server-side-fallback-2026-07-01"});
  }
  return request;
}

}  // namespace

// Not a coroutine: the registration travels with the transfer's job and is dropped when it ends.
runtime::Task<std::expected<void, AiError>> stream_answer(runtime::Runtime& runtime,
                                                          std::shared_ptr<AuthState> auth,
                                                          std::shared_ptr<AiRequests> requests,
                                                          StreamCall call) {
  // Registered before the request is built, so even a refusal holds the id until its blocking job
  // finishes.
  auto registration = std::make_shared<Registration>(std::move(requests), call.request_id);
  auto stop = registration->stop();
  auto request = answer_request(*auth, call.provider, std::move(call.body));
  if (!request) {
    // Answered from the blocking pool too, so every outcome comes the same way.
    return runtime.blocking([error = std::move(request.error()),
                             registration = std::move(registration)]() mutable
                            -> std::expected<void, AiError> { return std::unexpected(error); });
  }
  // A copy of the stop goes in separately from the registration that owns it.
  return relay_answer(runtime, auth->client, std::move(*request), call.provider, std::move(stop),
                      std::move(call.send), std::move(registration));
}

}  // namespace quorvane::ai
