#pragma once

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "addons/download_client.h"
#include "addons/manifest.h"
#include "runtime/async_mutex.h"
#include "runtime/clock.h"
#include "runtime/runtime.h"

// The add-on manifest as the process knows it: fetched on demand, kept in memory for eleven hours
// per address, never written to disk. All fetches of one cache run one after another under its
// lock, held across the network requests, so a caller that waited for another's fetch of the
// same address finds the answer cached. Failures are never cached.
namespace quorvane::addons {

// How long a fetched manifest is used, in whole seconds of the cache's monotonic clock.
inline constexpr std::chrono::seconds MANIFEST_MAX_AGE{39'600};
// The manifest body is refused beyond this (the file list's cap): it fails as "manifest: …".
inline constexpr std::size_t MANIFEST_CAP = 8'388'608;

// The default manifest address, the only one with a fallback, and that fallback.
struct ManifestSources {
  std::string default_url;
  std::string fallback_url;
};

class ManifestCache {
 public:
  // Ages entries on `clock`'s monotonic time.
  explicit ManifestCache(std::shared_ptr<runtime::Clock> clock);
  ManifestCache(std::shared_ptr<runtime::Clock> clock, ManifestSources sources);
  ManifestCache(const ManifestCache&) = delete;
  ManifestCache& operator=(const ManifestCache&) = delete;

  // The manifest of `address`: the cached copy when it is younger than MANIFEST_MAX_AGE (older
  // entries of every address are dropped first), otherwise fetched with a GET of at most 20 s,
  // body included. When `address` is exactly the default address and that fetch fails, the
  // failure is written to stderr as "{error} ({address})" and the fallback is tried; its manifest
  // is cached under the default address. Errors: "manifest: {transport error}", "manifest:
  // {status}", "manifest: response body is larger than 8388608 bytes", "manifest: {what the
  // reader refused}"; with two candidates, the fallback's.
  runtime::Task<std::expected<Manifest, std::string>> fetch(
      runtime::Runtime& runtime, std::shared_ptr<const AddonsClient> client, std::string address);

  // Drops the entry of `address`, so that the next fetch asks the network again.
  runtime::Task<void> forget(std::string address);

  const ManifestSources& sources() const { return sources_; }

 private:
  struct Entry {
    std::chrono::steady_clock::time_point fetched_at;
    Manifest manifest;
  };

  std::shared_ptr<runtime::Clock> clock_;
  ManifestSources sources_;
  runtime::AsyncMutex lock_;
  std::map<std::string, Entry, std::less<>> entries_;  // under lock_
};

// The process's cache: the system clock and the built-in manifest addresses.
ManifestCache& manifest_cache();

// ManifestCache::fetch and forget on the process's cache.
runtime::Task<std::expected<Manifest, std::string>> fetch_manifest(
    runtime::Runtime& runtime, std::shared_ptr<const AddonsClient> client, std::string address);
runtime::Task<void> forget_cached_manifest(std::string address);

// The manifest's feature switches, both off when it cannot be had; the failure is written to
// stderr as "addons: {error}". Never fails. The first form fetches manifest_url() through the
// process's cache with a client of its own.
runtime::Task<ManifestFeatures> fetch_manifest_features(runtime::Runtime& runtime);
runtime::Task<ManifestFeatures> fetch_manifest_features(runtime::Runtime& runtime,
                                                        ManifestCache& cache,
                                                        std::shared_ptr<const AddonsClient> client,
                                                        std::string address);

}  // namespace quorvane::addons
