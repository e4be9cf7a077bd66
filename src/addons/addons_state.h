#pragma once

#include <memory>
#include <string>

#include "addons/download_url.h"
#include "addons/manifest_cache.h"
#include "addons/manifest_url.h"
#include "addons/status.h"
#include "runtime/async_mutex.h"
#include "runtime/clock.h"

namespace quorvane::addons {

// The add-on manager's shared state, made once at start-up and kept for the life of the process.
struct AddonsState {
  explicit AddonsState(std::shared_ptr<runtime::Clock> clock)
      : manifests(std::move(clock)), manifest_address(manifest_url()), hosts(download_hosts()) {}

  // Held around every install and around the recovery step of every update run, so two installs
  // never run at once.
  runtime::AsyncMutex install_lock;
  UpdateFailures update_failures;
  // The manifests fetched, by address, for eleven hours.
  ManifestCache manifests;
  // Where the manifest is fetched and where packages may come from: the process's, fixed at
  // start (tests point them at their own fake host).
  std::string manifest_address;
  DownloadHosts hosts;
};

}  // namespace quorvane::addons
