/*
 * Keeps fetched manifests in a per-address, time-limited memory cache, with one process-wide
 * instance. ManifestCache::fetch takes the async lock, drops expired entries of every address,
 * answers from the cache when it can, and otherwise runs fetch_once on the blocking pool for the
 * address and, for the default address only, its fallback. fetch_once collects the body through
 * the client's head and chunk callbacks and hands it to read_manifest. fetch_manifest_features
 * turns any failure into both switches off plus one stderr line.
 */
#include "addons/manifest_cache.h"

#include <optional>
#include <vector>

#include "addons/manifest_reader.h"
#include "addons/manifest_url.h"
#include "base/diagnostic_line.h"

namespace quorvane::addons {
namespace {

constexpr std::chrono::milliseconds MANIFEST_TIMEOUT{20'000};

// The reader's errors escape what they quote of the answer.
void diagnostic(std::string_view line) {
  base::write_diagnostic_line(line);
}

// One candidate address, once. Blocks.
std::expected<Manifest, std::string> fetch_once(const AddonsClient& client,
                                                const std::string& url) {
  std::string body;
  std::optional<std::string> status;
  // A non-success head is refused by returning false and its status text kept, e.g. "302 Found"
  // for a redirect the client does not follow.
  const AddonsClient::OnHead on_head = [&](const net::Response& head, std::string_view) {
    if (head.success()) return true;
    status = head.status_text();
    return false;
  };
  const AddonsClient::OnChunk on_chunk = [&](std::string_view piece) {
    body.append(piece);
    return true;
  };
  auto response = client.get(url, MANIFEST_TIMEOUT, MANIFEST_CAP, on_head, on_chunk);
  // The kept status is checked before the transport result, so a refused head always reads as
  // "manifest: {status}".
  if (status) return std::unexpected("manifest: " + *status);
  if (!response) return std::unexpected("manifest: " + response.error().message);
  auto manifest = read_manifest(body);
  if (!manifest) return std::unexpected("manifest: " + manifest.error());
  return manifest;
}

}  // namespace

ManifestCache::ManifestCache(std::shared_ptr<runtime::Clock> clock)
    : ManifestCache(std::move(clock), {default_manifest_url(), fallback_manifest_url()}) {}

ManifestCache::ManifestCache(std::shared_ptr<runtime::Clock> clock, ManifestSources sources)
    : clock_(std::move(clock)), sources_(std::move(sources)) {}

runtime::Task<std::expected<Manifest, std::string>> ManifestCache::fetch(
    runtime::Runtime& runtime, std::shared_ptr<const AddonsClient> client, std::string address) {
  // Held across the network requests: a second fetch of the same address waits here and then finds
  // the first one's answer cached.
  auto guard = co_await lock_.lock();

  const auto now = clock_->now();
  // The cast to whole seconds truncates, so an entry 39,599.9 s old counts as 39,599 and stays; at
  // 39,600 s it is dropped.
  std::erase_if(entries_, [&](const auto& item) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - item.second.fetched_at) >=
           MANIFEST_MAX_AGE;
  });
  if (auto cached = entries_.find(address); cached != entries_.end()) {
    co_return cached->second.manifest;
  }

  std::vector<std::string> candidates{address};
  if (address == sources_.default_url) candidates.push_back(sources_.fallback_url);
  std::string last_error;
  for (const std::string& candidate : candidates) {
    auto fetched = co_await runtime.blocking([&] { return fetch_once(*client, candidate); });
    // Stamped with a fresh now() taken after the fetch, so an entry's age runs from when its
    // answer arrived.
    if (fetched) {
      // Under the address asked for: a manifest from the fallback serves the default address.
      entries_.insert_or_assign(address, Entry{clock_->now(), *fetched});
      co_return std::move(*fetched);
    }
    last_error = std::move(fetched.error());
    // The address is only printed when there are two candidates; a lone address fails silently
    // here and its caller decides what to print.
    if (candidates.size() > 1) diagnostic(last_error + " (" + candidate + ")");
  }
  co_return std::unexpected(std::move(last_error));
}

// Takes the same lock, so it never runs in the middle of a fetch; erasing an absent address does
// nothing.
runtime::Task<void> ManifestCache::forget(std::string address) {
  auto guard = co_await lock_.lock();
  entries_.erase(address);
}

// Built on first use with the system clock and the built-in addresses, and shared by the free
// functions below.
ManifestCache& manifest_cache() {
  static ManifestCache cache(runtime::system_clock());
  return cache;
}

runtime::Task<std::expected<Manifest, std::string>> fetch_manifest(
    runtime::Runtime& runtime, std::shared_ptr<const AddonsClient> client, std::string address) {
  co_return co_await manifest_cache().fetch(runtime, std::move(client), std::move(address));
}

runtime::Task<void> forget_cached_manifest(std::string address) {
  co_await manifest_cache().forget(std::move(address));
}

runtime::Task<ManifestFeatures> fetch_manifest_features(runtime::Runtime& runtime,
                                                        ManifestCache& cache,
                                                        std::shared_ptr<const AddonsClient> client,
                                                        std::string address) {
  auto manifest = co_await cache.fetch(runtime, std::move(client), std::move(address));
  if (!manifest) {
    diagnostic("addons: " + manifest.error());
    co_return ManifestFeatures{};
  }
  co_return manifest->features;
}

runtime::Task<ManifestFeatures> fetch_manifest_features(runtime::Runtime& runtime) {
  // A client that cannot be built ends the same way as a failed fetch, without any request being
  // made.
  auto client = addons_http_client();
  if (!client) {
    diagnostic("addons: " + client.error());
    co_return ManifestFeatures{};
  }
  co_return co_await fetch_manifest_features(runtime, manifest_cache(), std::move(*client),
                                             manifest_url());
}

}  // namespace quorvane::addons
