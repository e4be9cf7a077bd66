#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/fake_server.h"

namespace quorvane::test {

// The downloads host as the add-on manager meets it, as routes mounted on a FakeServer: a server
// of its own, or the fake site's (`FakeDownloads downloads(site.server())`), so one loopback
// origin can serve the site and the add-ons alike.
//
//   /addons/manifest.json                  the manifest of what is published (default address)
//   /api/app/addons                        the same manifest (fallback address)
//   /addons/packages/{id}-{version}.zip    package archives
//   /addons/lists/{id}-{version}.json      file lists; "../files/{sha256}" from there is
//   /addons/files/{sha256}                 a file's content
//
// Every served path answers its bytes with their length, unless `shape` scripts it otherwise (a
// status, another declared length, a chunked body); `redirect` and `redirect_chain` script
// redirects. Entries in the manifest carry absolute addresses on this server. The request log is
// the server's. The routes keep their own state, so they go on serving after this object goes.
class FakeDownloads {
 public:
  static constexpr std::string_view MANIFEST_PATH = "/addons/manifest.json";
  static constexpr std::string_view FALLBACK_PATH = "/api/app/addons";

  explicit FakeDownloads(FakeServer& server);

  // The server's base address followed by `path`.
  std::string url(std::string_view path) const;
  std::string manifest_url() const { return url(MANIFEST_PATH); }
  std::string fallback_url() const { return url(FALLBACK_PATH); }

  struct Package {
    std::string id;
    std::string version;
    std::string zip;                       // the archive's bytes
    std::vector<std::string> folders;      // its top-level folders
    std::optional<std::string> file_list;  // the file list document, when the package has one
  };
  // Serves the archive (and its file list) and lists it in the manifest, in place of an entry of
  // the same id or else last. Answers the archive's address.
  std::string publish(const Package& package);
  // Serves `bytes` at /addons/files/{their sha256}; answers the address.
  std::string add_file(std::string_view bytes);
  // Serves `bytes` at `path`; answers the address.
  std::string serve(std::string path, std::string bytes,
                    std::string content_type = "application/octet-stream");

  void set_features(bool archive_uploads, bool guild_roster);
  // Both manifest addresses answer `text` instead of the generated manifest; none goes back.
  void set_manifest_text(std::optional<std::string> text);
  // The manifest as it is served now.
  std::string manifest_text() const;

  struct Shape {
    int status = 200;
    // When not empty, sent as Content-Length in place of the real length; the body then goes
    // chunked, so the declared and the delivered length can differ both ways.
    std::string declared_length{};
    // A chunked body in pieces of this size (0: sent whole, with its length).
    std::size_t chunk_size = 0;
  };
  // How `path` answers from now on (its bytes stay as served).
  void shape(std::string path, Shape shape);
  // `path` answers `status` with Location `location`.
  void redirect(std::string path, std::string location, int status = 302);
  // `hops` redirects, /redirects/{tag}/1 to /redirects/{tag}/2 and so on, the last one to
  // `target`; answers the first address (`target` itself when `hops` is 0).
  std::string redirect_chain(std::string_view tag, std::size_t hops, std::string target);

  std::vector<LoggedRequest> requests_to(std::string_view path) const;

 private:
  struct State;
  void mount(const std::string& path);

  FakeServer& server_;
  std::shared_ptr<State> state_;
};

}  // namespace quorvane::test
