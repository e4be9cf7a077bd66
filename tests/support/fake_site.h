#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/value.h"
#include "tests/support/fake_downloads.h"
#include "tests/support/fake_server.h"

namespace quorvane::test {

// The product site as the account code meets it, on 127.0.0.1: the browser sign-in page
// "/app/desktop" and the API routes "/api/app/token", "/api/app/signout", "/api/app/account".
// Every route starts with a working answer and can be scripted per test; the request log is the
// server's.
//
// The sign-in page is a form with one button. Submitting it (POST to the same address) answers a
// redirect to the loopback callback named by the page's `port`, carrying the page's `state` and
// the code CODE, or whatever `set_callback_query` makes of the page's query.
class FakeSite {
 public:
  static constexpr std::string_view CODE = "code-from-the-site";

  explicit FakeSite(int port = 0);

  FakeServer& server() { return server_; }
  std::string base_url() const { return server_.base_url(); }
  int port() const { return server_.port(); }

  // The callback's query from the page's decoded query (state, challenge, port, battlenet).
  using CallbackQuery = std::function<std::string(const std::map<std::string, std::string>&)>;
  void set_callback_query(CallbackQuery make);

  // A 200 token answer: {"token":..,"account":{"email":..,"battletag":..}}, battletag null when
  // absent.
  static Reply issued(std::string_view token, std::string_view email,
                      std::optional<std::string_view> battletag);
  // An account check answer: {"email":..,"battletag":..}.
  static Reply identity(std::string_view email, std::optional<std::string_view> battletag);

  // Every sign-in from now on is this account: the page's button names it, the token answer and
  // the account check carry it (token "token-1" as before).
  void sign_in_as(std::string email, std::optional<std::string> battletag);

  void on_token(Reply reply) { server_.on("POST", "/api/app/token", std::move(reply)); }
  void on_token(std::function<Reply(const LoggedRequest&)> h) {
    server_.on("POST", "/api/app/token", std::move(h));
  }
  void on_signout(Reply reply) { server_.on("POST", "/api/app/signout", std::move(reply)); }
  void on_account(Reply reply) { server_.on("GET", "/api/app/account", std::move(reply)); }

  // ---- Battle.net data: GET "/api/app/characters", POST "/api/app/forever/members",
  // GET "/api/app/forever/guild" ----
  // By default they serve a small world for the signed-in player: "aelwyn-stormhold" (eu, level
  // 60, in the guild "Night Watch") and "borin-ironhand" (us, level 45, no guild). The guild's
  // roster is Aelwyn, "cadric-vale" (level 52) and "dunmir-ash" (level 8). Members are answered
  // from that world (anyone else is {"error":"not_found"}), never pending; the guild is found
  // through any of its members and is 404 for everyone else. Every record carries
  // WORLD_FETCHED_AT as its `fetchedAt`.
  static constexpr std::uint64_t WORLD_FETCHED_AT = 1'700'000'000;
  static Reply world_characters(std::uint64_t fetched_at = WORLD_FETCHED_AT);
  static Reply world_members(const LoggedRequest& request,
                             std::uint64_t fetched_at = WORLD_FETCHED_AT);
  static Reply world_guild(const LoggedRequest& request,
                           std::uint64_t fetched_at = WORLD_FETCHED_AT);
  // Serves the world again (all three routes) with every `fetchedAt` set to `fetched_at`: runs on
  // the real clock need data the site fetched recently.
  void serve_battlenet_world(std::uint64_t fetched_at);
  // One member record of the world (also for slugs outside it, with made-up details), as the
  // members answer carries it.
  static std::string member_json(std::string_view region, std::string_view slug,
                                 std::uint64_t fetched_at = WORLD_FETCHED_AT);

  void on_characters(Reply reply) { server_.on("GET", "/api/app/characters", std::move(reply)); }
  void on_characters(std::function<Reply(const LoggedRequest&)> h) {
    server_.on("GET", "/api/app/characters", std::move(h));
  }
  void on_members(Reply reply) { server_.on("POST", "/api/app/forever/members", std::move(reply)); }
  void on_members(std::function<Reply(const LoggedRequest&)> h) {
    server_.on("POST", "/api/app/forever/members", std::move(h));
  }
  void on_guild(Reply reply) { server_.on("GET", "/api/app/forever/guild", std::move(reply)); }
  void on_guild(std::function<Reply(const LoggedRequest&)> h) {
    server_.on("GET", "/api/app/forever/guild", std::move(h));
  }
  // ---- end of the Battle.net data ----

  // The logged requests of one path, in arrival order.
  std::vector<LoggedRequest> requests_to(std::string_view path) const;
  std::vector<LoggedRequest> requests() const { return server_.requests(); }

 private:
  Reply sign_in_page(const LoggedRequest& request) const;
  Reply sign_in_submit(const LoggedRequest& request) const;

  FakeServer server_;
  mutable std::mutex mutex_;
  CallbackQuery callback_query_;
  std::string sign_in_email_ = "player@example.org";  // under mutex_

  // ---- Archive uploads and the add-on manifest (begin) ----
  //
  //   GET  /api/app/uploads        the upload gate: {"enabled":true} until scripted
  //   POST /api/app/uploads/addon  one archive part: 200 when the SHA-256 of the gunzipped body
  //                                equals the "digest" query, else 400, until scripted
  //
  // The add-on downloads host is mounted on this same server (`downloads()`), so one origin serves
  // "/addons/manifest.json" too; both manifest switches start on.
 public:
  struct ReceivedUpload {
    std::map<std::string, std::string> query;  // decoded
    std::string raw_query;                     // as sent
    std::string body;                          // gunzipped; empty when it did not gunzip
    bool gunzipped = false;
    std::size_t wire_bytes = 0;  // the compressed body as it arrived
    int status = 0;              // what the site answered
  };

  FakeDownloads& downloads() { return downloads_; }

  void on_upload_gate(Reply reply) { server_.on("GET", "/api/app/uploads", std::move(reply)); }
  // Scripts the part answers; the default one is `answer_by_digest`.
  void on_upload(std::function<Reply(const ReceivedUpload&)> answer);
  static Reply answer_by_digest(const ReceivedUpload& upload);
  // Called with each upload after it is answered (the hand-run program prints them).
  void on_upload_received(std::function<void(const ReceivedUpload&)> observe);

  // The uploads received so far, in arrival order, and forgetting them.
  std::vector<ReceivedUpload> uploads() const;
  void clear_uploads();

 private:
  // Called by the constructor.
  void mount_uploads();
  Reply receive_upload(const LoggedRequest& request);

  FakeDownloads downloads_{server_};
  std::function<Reply(const ReceivedUpload&)> upload_answer_;    // under mutex_
  std::function<void(const ReceivedUpload&)> upload_observer_;  // under mutex_
  std::vector<ReceivedUpload> uploads_;                          // under mutex_
  // ---- Archive uploads and the add-on manifest (end) ----

  // ---- The collector's sightings API (begin) ----
  //
  //   GET  /api/app/sightings          the site state: DEFAULT_SIGHTINGS_STATE until scripted
  //   POST /api/app/sightings          one batch (gzipped JSON): a receipt accepting every fact
  //                                    of the batch, until scripted
  //   GET  /api/app/sightings/wanted   {"items":[]}
  //   GET  /api/app/sightings/known    by "build" and "locale" of the query: [] unless set
  //   GET  /api/app/collector-policy   {"uploadHours":12}
  //   POST /api/app/collection         one trophy document (gzipped JSON): a probe is answered
  //                                    {"upload":true}, a full document {"trophies":<its count>}
 public:
  static constexpr std::string_view DEFAULT_SIGHTINGS_STATE =
      R"({"enabled":true,"enough":false,"receipts":true,"firstDrop":true,"discoveries":true,)"
      R"("update":false})";

  // A POST with a gzipped JSON body, as the fake site read it.
  struct ReceivedPost {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string raw;       // the body as the handler got it (see read_post on inflating)
    std::string body;      // gunzipped; empty when it did not gunzip
    bool gunzipped = false;
    base::Value json;      // the gunzipped body parsed; null when it is not JSON
    int status = 0;        // what the site answered

    std::optional<std::string> header(std::string_view name) const;
  };

  void on_sightings_state(Reply reply) { server_.on("GET", "/api/app/sightings", std::move(reply)); }
  void on_sightings_state(std::function<Reply(const LoggedRequest&)> h) {
    server_.on("GET", "/api/app/sightings", std::move(h));
  }
  // Scripts the batch answers; the default one is `accept_every_fact`.
  void on_sightings_batch(std::function<Reply(const ReceivedPost&)> answer);
  // {"batchId":<the body's batchId>,"accepted":<facts>,"rejected":0,"rejectedIndexes":[]}.
  static Reply accept_every_fact(const ReceivedPost& batch);

  void on_wanted(Reply reply) { server_.on("GET", "/api/app/sightings/wanted", std::move(reply)); }
  void on_wanted(std::function<Reply(const LoggedRequest&)> h) {
    server_.on("GET", "/api/app/sightings/wanted", std::move(h));
  }
  // The answer for one build and locale; any other pair is answered [].
  void set_known(std::string_view build, std::string_view locale, Reply reply);
  // Replaces the whole route (the answers of `set_known` then no longer apply).
  void on_known(std::function<Reply(const LoggedRequest&)> h) {
    server_.on("GET", "/api/app/sightings/known", std::move(h));
  }

  void on_collector_policy(Reply reply) {
    server_.on("GET", "/api/app/collector-policy", std::move(reply));
  }
  void on_collector_policy(std::function<Reply(const LoggedRequest&)> h) {
    server_.on("GET", "/api/app/collector-policy", std::move(h));
  }

  // Scripts the trophy upload answers; the default one is `answer_collection`.
  void on_collection(std::function<Reply(const ReceivedPost&)> answer);
  // {"upload":true} to a probe, {"trophies":<length of "trophies">} to a full document.
  static Reply answer_collection(const ReceivedPost& upload);

  // Called with each batch and each trophy upload after it is answered (the hand-run program
  // prints them).
  void on_sightings_received(std::function<void(const ReceivedPost&)> observe_batch,
                             std::function<void(const ReceivedPost&)> observe_collection);

  // What was received so far, in arrival order, and forgetting it.
  std::vector<ReceivedPost> sightings_batches() const;
  std::vector<ReceivedPost> collection_uploads() const;
  void clear_sightings();

 private:
  // Called by the constructor.
  void mount_sightings();
  ReceivedPost read_post(const LoggedRequest& request) const;
  // One POST route's script, observer and what it received, all under mutex_.
  struct PostRoute {
    std::function<Reply(const ReceivedPost&)> answer;
    std::function<void(const ReceivedPost&)> observe;
    std::vector<ReceivedPost> received;
  };
  Reply receive_post(const LoggedRequest& request, PostRoute& route);
  Reply answer_known(const LoggedRequest& request) const;

  std::map<std::string, Reply> known_;  // under mutex_
  PostRoute batches_;      // POST /api/app/sightings
  PostRoute collections_;  // POST /api/app/collection
  // ---- The collector's sightings API (end) ----
};

// "a=1&b=2" split at "&" and the first "=", percent- and plus-decoded.
std::map<std::string, std::string> parse_query(std::string_view query);

}  // namespace quorvane::test
