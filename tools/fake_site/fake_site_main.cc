// The fake product site on 127.0.0.1, for trying the browser sign-in by hand.
//
//   quorvane-fake-site 8765 &
//   QUORVANE_SITE_URL=http://127.0.0.1:8765 quorvane-harness --no-background
//   {"id":1,"cmd":"account_sign_in","args":{"battlenet":false}}
//
// The harness prints {"shell":"open-link","value":"http://127.0.0.1:8765/app/desktop?..."}; open
// that address in a browser and press the button. The site then sends the browser to the
// harness's loopback listener, the sign-in completes, and the harness answers request 1 and
// prints "signin-changed". Every token it issues belongs to player@example.org (Player#1234).
//
// The same origin also serves the add-on downloads host's routes (an empty manifest with both
// feature switches on, until a program that embeds FakeDownloads publishes packages), for
// QUORVANE_ADDONS_URL=http://127.0.0.1:8765/addons/manifest.json, and takes archive uploads: each
// one received is printed as a line "upload STATUS DAY PART (N bytes, M gzipped)". The collector's
// routes answer as a site that takes everything: each sightings batch is printed as "sightings
// STATUS BATCH-ID FACTS facts (M gzipped)" and each trophy upload as "collection STATUS probe|full
// INSTALL (M gzipped)". The Battle.net
// routes serve a small world: two characters (eu and us), one in a guild of three.
#include <charconv>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "base/value.h"
#include "tests/support/fake_site.h"

int main(int argc, char** argv) {
  int port = 0;
  if (argc > 2 ||
      (argc == 2 && std::from_chars(argv[1], argv[1] + std::string_view(argv[1]).size(), port).ec !=
                        std::errc())) {
    std::fprintf(stderr, "usage: quorvane-fake-site [PORT]\n");
    return 2;
  }
  // Blocked before the server's threads start, so only sigwait below receives them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  quorvane::test::FakeSite site(port);
  // The Battle.net world as the site fetched it just now, so a run on the real clock finds it
  // fresh.
  site.serve_battlenet_world(static_cast<std::uint64_t>(std::time(nullptr)));
  site.on_upload_received([](const quorvane::test::FakeSite::ReceivedUpload& upload) {
    const auto field = [&](const char* name) {
      auto found = upload.query.find(name);
      return found == upload.query.end() ? std::string("-") : found->second;
    };
    std::printf("upload %d %s %s (%zu bytes, %zu gzipped)\n", upload.status, field("day").c_str(),
                field("part").c_str(), upload.body.size(), upload.wire_bytes);
    std::fflush(stdout);
  });
  using Post = quorvane::test::FakeSite::ReceivedPost;
  const auto text_member = [](const Post& post, const char* name) {
    const quorvane::base::Value* value = post.json.is_map() ? post.json.get(name) : nullptr;
    return value != nullptr && value->is_string() ? value->as_string() : std::string("-");
  };
  site.on_sightings_received(
      [text_member](const Post& batch) {
        const quorvane::base::List* facts =
            batch.json.is_map() ? batch.json.get_list("facts") : nullptr;
        std::printf("sightings %d %s %zu facts (%zu gzipped)\n", batch.status,
                    text_member(batch, "batchId").c_str(), facts ? facts->size() : 0,
                    batch.raw.size());
        std::fflush(stdout);
      },
      [text_member](const Post& upload) {
        const bool probe = upload.json.is_map() && upload.json.get("probe") != nullptr;
        std::printf("collection %d %s %s (%zu gzipped)\n", upload.status, probe ? "probe" : "full",
                    text_member(upload, "install").c_str(), upload.raw.size());
        std::fflush(stdout);
      });
  std::printf("fake site on %s\n", site.base_url().c_str());
  std::printf("add-on manifest at %s\n", site.downloads().manifest_url().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop, &received);
  return 0;
}
