// The fake site's collector routes: the sightings state, batches, the wanted and known lists, the
// collector policy and the trophy collection.
#include <mutex>
#include <strings.h>

#include "base/gzip.h"
#include "base/json.h"
#include "tests/support/fake_site.h"

namespace quorvane::test {

namespace {

// Far above any batch or trophy document the application sends.
constexpr std::size_t MAX_GUNZIPPED = std::size_t{64} << 20;

// Length of the list under key, or 0 when the document is not a map or the key does not hold a
// list.
std::size_t list_length(const base::Value& json, std::string_view key) {
  const base::List* list = json.is_map() ? json.get_list(key) : nullptr;
  return list ? list->size() : 0;
}

}  // namespace

std::optional<std::string> FakeSite::ReceivedPost::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Comparing lengths first makes strncasecmp cover whole names; the first header that matches
    // in any letter case wins.
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
      return value;
    }
  }
  return std::nullopt;
}

// Called from the constructor before these routes exist, so both answer scripts are set without
// mutex_. The two POST routes go through receive_post, each with its own PostRoute, and the known
// route reads the set_known table on every request.
void FakeSite::mount_sightings() {
  batches_.answer = accept_every_fact;
  collections_.answer = answer_collection;
  on_sightings_state(Reply{200, std::string(DEFAULT_SIGHTINGS_STATE)});
  server_.on("POST", "/api/app/sightings",
             [this](const LoggedRequest& request) { return receive_post(request, batches_); });
  on_wanted(Reply{200, R"({"items":[]})"});
  server_.on("GET", "/api/app/sightings/known",
             [this](const LoggedRequest& request) { return answer_known(request); });
  on_collector_policy(Reply{200, R"({"uploadHours":12})"});
  server_.on("POST", "/api/app/collection",
             [this](const LoggedRequest& request) { return receive_post(request, collections_); });
}

Reply FakeSite::accept_every_fact(const ReceivedPost& batch) {
  base::Map receipt;
  // batchId is echoed as sent, or null when it is missing or the body is not a JSON map. A body
  // {"batchId":"b1","facts":[x,y,z]} gets accepted 3.
  const base::Value* id = batch.json.is_map() ? batch.json.get("batchId") : nullptr;
  receipt.append("batchId", id ? *id : base::Value());
  receipt.append("accepted", base::Value(static_cast<long long>(list_length(batch.json, "facts"))));
  receipt.append("rejected", base::Value(0LL));
  receipt.append("rejectedIndexes", base::Value(base::List{}));
  return Reply{200, base::to_json(base::Value(std::move(receipt)))};
}

Reply FakeSite::answer_collection(const ReceivedPost& upload) {
  const base::Value* probe = upload.json.is_map() ? upload.json.get("probe") : nullptr;
  // Only a boolean true probe counts; {"probe":"yes"} is answered as a full document with its
  // trophies count.
  if (probe != nullptr && probe->is_bool() && probe->as_bool()) {
    return Reply{200, R"({"upload":true})"};
  }
  return Reply{200, "{\"trophies\":" + std::to_string(list_length(upload.json, "trophies")) + "}"};
}

void FakeSite::on_sightings_batch(std::function<Reply(const ReceivedPost&)> answer) {
  std::lock_guard lock(mutex_);
  batches_.answer = std::move(answer);
}

void FakeSite::on_collection(std::function<Reply(const ReceivedPost&)> answer) {
  std::lock_guard lock(mutex_);
  collections_.answer = std::move(answer);
}

void FakeSite::set_known(std::string_view build, std::string_view locale, Reply reply) {
  std::lock_guard lock(mutex_);
  // The key joins build and locale with ':', just as answer_known builds it; a later answer for
  // the same pair replaces the earlier one.
  known_.insert_or_assign(std::string(build) + ":" + std::string(locale), std::move(reply));
}

void FakeSite::on_sightings_received(std::function<void(const ReceivedPost&)> observe_batch,
                                     std::function<void(const ReceivedPost&)> observe_collection) {
  std::lock_guard lock(mutex_);
  batches_.observe = std::move(observe_batch);
  collections_.observe = std::move(observe_collection);
}

std::vector<FakeSite::ReceivedPost> FakeSite::sightings_batches() const {
  std::lock_guard lock(mutex_);
  return batches_.received;
}

std::vector<FakeSite::ReceivedPost> FakeSite::collection_uploads() const {
  std::lock_guard lock(mutex_);
  return collections_.received;
}

// Only what was received is forgotten; scripts and observers stay in place.
void FakeSite::clear_sightings() {
  std::lock_guard lock(mutex_);
  batches_.received.clear();
  collections_.received.clear();
}

FakeSite::ReceivedPost FakeSite::read_post(const LoggedRequest& request) const {
  ReceivedPost post;
  post.headers = request.headers;
  post.raw = request.body;
  // The HTTP library inflates a body sent with "Content-Encoding: gzip" before any handler sees
  // it, and refuses one that does not inflate; a gzip body sent without the header arrives as is.
  const auto encoding = request.header("Content-Encoding");
  // The comparison is exact, so any other header value falls through to the gunzip attempt.
  if (encoding && *encoding == "gzip") {
    post.body = request.body;
    post.gunzipped = true;
  } else if (auto text = base::gunzip_bytes(request.body, MAX_GUNZIPPED)) {
    post.body = std::move(*text);
    post.gunzipped = true;
  }
  if (post.gunzipped) {
    // JSON is parsed only from an inflated body, with nesting allowed up to depth 1024; a parse
    // failure leaves json null.
    if (auto json = base::parse_json(post.body, {.max_depth = 1024})) post.json = std::move(*json);
  }
  return post;
}

Reply FakeSite::receive_post(const LoggedRequest& request, PostRoute& route) {
  ReceivedPost post = read_post(request);
  std::function<Reply(const ReceivedPost&)> answer;
  std::function<void(const ReceivedPost&)> observe;
  {
    // The scripts are copied under the lock and run outside it, so a script or observer may call
    // on_sightings_batch or the received lists without blocking on the non-recursive mutex.
    std::lock_guard lock(mutex_);
    answer = route.answer;
    observe = route.observe;
  }
  Reply reply = answer(post);
  // The status is recorded before the observer runs, so the observer sees what the site answered.
  post.status = reply.status;
  if (observe) observe(post);
  // The post is stored before the reply is returned, so once the client has the answer a test
  // finds it in sightings_batches or collection_uploads.
  std::lock_guard lock(mutex_);
  route.received.push_back(std::move(post));
  return reply;
}

Reply FakeSite::answer_known(const LoggedRequest& request) const {
  const auto query = parse_query(request.query);
  auto build = query.find("build");
  auto locale = query.find("locale");
  // Without both build and locale, or with a pair never set, the answer is an empty list.
  if (build != query.end() && locale != query.end()) {
    std::lock_guard lock(mutex_);
    auto known = known_.find(build->second + ":" + locale->second);
    if (known != known_.end()) return known->second;
  }
  return Reply{200, "[]"};
}

}  // namespace quorvane::test
