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
//
// With --demo it is the site of `tools/run.sh --demo`: the button signs in DEMO_EMAIL with the
// BattleTag DEMO_BATTLETAG, the manifest offers the three add-ons the program installs (zips made
// at start, with their real sizes and digests; Zelvik newer than the one the demo game folder
// holds), the self-update check at /api/app/update answers "no update" (204), and any request no
// route answers is printed as "unanswered METHOD PATH". Without a PORT the system picks a free
// one; the first line printed names the address either way.
#include <charconv>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "addons/zip_fixture.h"
#include "base/value.h"
#include "tests/support/fake_site.h"

namespace {

constexpr std::string_view DEMO_EMAIL = "demo@example.org";
constexpr std::string_view DEMO_BATTLETAG = "Wayfarer#2417";

struct DemoAddon {
  std::string_view id;
  std::string_view folder;
  std::string_view title;
  // Newer than tools/demo/make_demo.sh installs for Zelvik; the same for the collector.
  std::string_view version;
};
constexpr DemoAddon DEMO_ADDONS[] = {
    {"quorvane", "WowQuorvane", "Quorvane Collector", "1.4.0"},
    {"zelvik", "Zelvik", "Zelvik", "2.1.0"},
    {"quorvane-search", "QuorvaneSearch", "Quorvane Search", "1.1.0"},
};

// A package as small as an add-on can be: its .toc file and one script.
std::string demo_zip(const DemoAddon& addon) {
  const std::string folder(addon.folder);
  const std::string toc = "## Interface: 11507\n## Title: " + std::string(addon.title) +
                          "\n## Version: " + std::string(addon.version) + "\n" + folder +
                          ".lua\n";
  const std::string script = "-- " + std::string(addon.title) + " " +
                             std::string(addon.version) + ", the demo site's package\n";
  return quorvane::addons::test::make_zip({{folder + "/" + folder + ".toc", toc, std::nullopt},
                                           {folder + "/" + folder + ".lua", script, std::nullopt}});
}

void serve_demo(quorvane::test::FakeSite& site) {
  site.sign_in_as(std::string(DEMO_EMAIL), std::string(DEMO_BATTLETAG));
  for (const DemoAddon& addon : DEMO_ADDONS) {
    site.downloads().publish({std::string(addon.id),
                              std::string(addon.version),
                              demo_zip(addon),
                              {std::string(addon.folder)},
                              std::nullopt});
  }
  site.server().on("GET", "/api/app/update", quorvane::test::Reply{204, "", "text/plain"});
  site.server().on_unscripted([](const quorvane::test::LoggedRequest& request) {
    std::printf("unanswered %s %s\n", request.method.c_str(), request.path.c_str());
    std::fflush(stdout);
  });
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  bool demo = false;
  bool usage = false;
  std::vector<std::string_view> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--demo") {
      demo = true;
    } else {
      rest.push_back(arg);
    }
  }
  if (rest.size() > 1) usage = true;
  if (rest.size() == 1) {
    const auto [end, ec] = std::from_chars(rest[0].data(), rest[0].data() + rest[0].size(), port);
    usage = ec != std::errc() || end != rest[0].data() + rest[0].size() || port < 0;
  }
  if (usage) {
    std::fprintf(stderr, "usage: quorvane-fake-site [--demo] [PORT]\n");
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
    return value != nullptr && value->is_string() ? std::string(value->as_string())
                                                  : std::string("-");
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
  if (demo) serve_demo(site);
  std::printf("fake site on %s\n", site.base_url().c_str());
  std::printf("add-on manifest at %s\n", site.downloads().manifest_url().c_str());
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop, &received);
  return 0;
}
