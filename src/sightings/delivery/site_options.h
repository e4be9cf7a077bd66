#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "account/site.h"

// Where the collector's site calls go and how long each may take. Production uses the defaults;
// tests point the production address at a loopback site and shorten the time limits.
namespace quorvane::sightings {

// Far above any real answer; a bigger body fails that request like a transport error.
inline constexpr std::size_t COLLECTOR_ANSWER_CAP = std::size_t{64} << 20;

struct SiteCallOptions {
  // The site base address for which the collector's documents come from the downloads host first.
  std::string production_site{account::BUILT_IN_SITE_URL};
  // The downloads host's origin; documents are under "/collector/".
  std::string downloads_base{std::string("https://") + std::string(account::DOWNLOADS_HOST)};
  std::chrono::milliseconds status_timeout{60'000};      // GET /api/app/sightings
  std::chrono::milliseconds upload_timeout{60'000};      // POST /api/app/sightings
  std::chrono::milliseconds wanted_timeout{60'000};      // GET /api/app/sightings/wanted
  std::chrono::milliseconds document_timeout{12'000};    // get_json
  std::chrono::milliseconds collection_timeout{30'000};  // POST /api/app/collection
};

}  // namespace quorvane::sightings
