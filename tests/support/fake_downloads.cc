/*
 * Scripts an add-on downloads host on a FakeServer. Every route mounted here captures the shared
 * State rather than this object, and each request is answered by State::answer under State's
 * mutex. So the routes outlive the FakeDownloads and see every later change to bodies, shapes,
 * redirects, features or packages. Each serving call first records its data under the mutex, then
 * mounts the path, which registers one route per path. The manifest is built anew on each request
 * from the published packages unless an override text is set.
 */
#include "tests/support/fake_downloads.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "base/crypto.h"
#include "base/json.h"
#include "base/value.h"

namespace quorvane::test {

struct FakeDownloads::State {
  std::mutex mutex;
  std::string base_url;
  std::set<std::string> mounted;
  std::map<std::string, std::pair<std::string, std::string>> bodies;  // bytes, content type
  std::map<std::string, Shape> shapes;
  std::map<std::string, std::pair<int, std::string>> redirects;  // status, location
  std::vector<Package> packages;
  bool archive_uploads = false;
  bool guild_roster = false;
  std::optional<std::string> manifest_override;

  static std::string package_path(const Package& p) {
    return "/addons/packages/" + p.id + "-" + p.version + ".zip";
  }
  static std::string list_path(const Package& p) {
    return "/addons/lists/" + p.id + "-" + p.version + ".json";
  }

  // Under the mutex.
  std::string manifest() const {
    // The override replaces the whole document, features included.
    if (manifest_override) return *manifest_override;
    base::List entries;
    for (const Package& p : packages) {
      base::List folders;
      for (const auto& folder : p.folders) folders.emplace_back(folder);
      // Addresses are absolute on this server; sha256 and size are of the archive bytes as
      // published.
      base::Map entry{{"id", p.id},
                      {"version", p.version},
                      {"url", base_url + package_path(p)},
                      {"sha256", base::sha256_hex(p.zip)},
                      {"size", static_cast<std::uint64_t>(p.zip.size())},
                      {"folders", std::move(folders)}};
      // Only packages with a file list get a files entry, and it describes the list document
      // itself.
      if (p.file_list) {
        entry.append("files", base::Map{{"url", base_url + list_path(p)},
                                        {"sha256", base::sha256_hex(*p.file_list)},
                                        {"size", static_cast<std::uint64_t>(p.file_list->size())}});
      }
      entries.emplace_back(std::move(entry));
    }
    base::Map doc{{"addons", std::move(entries)},
                  {"features",
                   base::Map{{"archiveUploads", archive_uploads}, {"guildRoster", guild_roster}}}};
    return base::to_json(doc);
  }

  Reply answer(const std::string& path) {
    std::lock_guard lock(mutex);
    // Redirects win over anything else scripted for the path: a redirected path answers only
    // status and Location, and its body and shape are ignored.
    if (auto r = redirects.find(path); r != redirects.end()) {
      return Reply{.status = r->second.first,
                   .content_type = "text/plain",
                   .headers = {{"Location", r->second.second}}};
    }
    Reply reply;
    if (path == MANIFEST_PATH || path == FALLBACK_PATH) {
      reply.body = manifest();
    } else if (auto b = bodies.find(path); b != bodies.end()) {
      reply.body = b->second.first;
      reply.content_type = b->second.second;
    } else {
      // A shaped path with no body still answers 404; a shape only changes how a body is sent.
      return Reply{.status = 404, .content_type = "text/plain"};
    }
    if (auto s = shapes.find(path); s != shapes.end()) {
      reply.status = s->second.status;
      reply.chunk_size = s->second.chunk_size;
      // A declared length forces the chunked path in FakeServer (64 KiB pieces when no size was
      // asked), since a whole body would go out with its real length.
      if (!s->second.declared_length.empty()) {
        reply.headers.emplace_back("Content-Length", s->second.declared_length);
        if (reply.chunk_size == 0) reply.chunk_size = 64 * 1024;
      }
    }
    return reply;
  }
};

FakeDownloads::FakeDownloads(FakeServer& server)
    : server_(server), state_(std::make_shared<State>()) {
  state_->base_url = server.base_url();
  mount(std::string(MANIFEST_PATH));
  mount(std::string(FALLBACK_PATH));
}

void FakeDownloads::mount(const std::string& path) {
  {
    std::lock_guard lock(state_->mutex);
    // insert reports a path already mounted, so the server gets one route per path.
    if (!state_->mounted.insert(path).second) return;
  }
  // The route captures state_ and the path, not this, which lets it keep serving after this object
  // is gone.
  server_.on("GET", path,
             [state = state_, path](const LoggedRequest&) { return state->answer(path); });
}

std::string FakeDownloads::url(std::string_view path) const {
  return state_->base_url + std::string(path);
}

std::string FakeDownloads::publish(const Package& package) {
  const std::string archive = State::package_path(package);
  // Bodies are served before the lock below is taken, since serve locks the same non-recursive
  // mutex itself.
  serve(archive, package.zip, "application/zip");
  if (package.file_list) serve(State::list_path(package), *package.file_list, "application/json");
  std::lock_guard lock(state_->mutex);
  auto& packages = state_->packages;
  auto same = std::find_if(packages.begin(), packages.end(),
                           [&](const Package& p) { return p.id == package.id; });
  // Replacing in place keeps the manifest order: publishing a new version of an id listed first
  // leaves it first.
  if (same != packages.end()) {
    *same = package;
  } else {
    packages.push_back(package);
  }
  return state_->base_url + archive;
}

std::string FakeDownloads::add_file(std::string_view bytes) {
  // The path comes from the bytes' hash, so the same bytes always land on the same path, and
  // serving them again overwrites identical data.
  return serve("/addons/files/" + base::sha256_hex(bytes), std::string(bytes));
}

std::string FakeDownloads::serve(std::string path, std::string bytes, std::string content_type) {
  {
    std::lock_guard lock(state_->mutex);
    state_->bodies[path] = {std::move(bytes), std::move(content_type)};
  }
  mount(path);
  return url(path);
}

void FakeDownloads::set_features(bool archive_uploads, bool guild_roster) {
  std::lock_guard lock(state_->mutex);
  state_->archive_uploads = archive_uploads;
  state_->guild_roster = guild_roster;
}

void FakeDownloads::set_manifest_text(std::optional<std::string> text) {
  std::lock_guard lock(state_->mutex);
  state_->manifest_override = std::move(text);
}

std::string FakeDownloads::manifest_text() const {
  std::lock_guard lock(state_->mutex);
  return state_->manifest();
}

void FakeDownloads::shape(std::string path, Shape shape) {
  {
    std::lock_guard lock(state_->mutex);
    state_->shapes[path] = std::move(shape);
  }
  mount(path);
}

void FakeDownloads::redirect(std::string path, std::string location, int status) {
  {
    std::lock_guard lock(state_->mutex);
    state_->redirects[path] = {status, std::move(location)};
  }
  mount(path);
}

std::string FakeDownloads::redirect_chain(std::string_view tag, std::size_t hops,
                                          std::string target) {
  std::string next = std::move(target);
  // Built from the last hop back, so each redirect can point at the next one's address. For hops 2
  // and tag t: /redirects/t/2 goes to target, /redirects/t/1 goes to the address of
  // /redirects/t/2, and the address of /redirects/t/1 is returned. With 0 hops the loop never runs
  // and target comes back.
  for (std::size_t hop = hops; hop >= 1; --hop) {
    const std::string path = "/redirects/" + std::string(tag) + "/" + std::to_string(hop);
    redirect(path, next);
    next = url(path);
  }
  return next;
}

std::vector<LoggedRequest> FakeDownloads::requests_to(std::string_view path) const {
  std::vector<LoggedRequest> found;
  // Matches the path without its query; requests() hands back a copy, so its entries can be moved
  // from.
  for (auto& r : server_.requests()) {
    if (r.path == path) found.push_back(std::move(r));
  }
  return found;
}

}  // namespace quorvane::test
