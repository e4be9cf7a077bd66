#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "account/site.h"
#include "runtime/runtime.h"
#include "runtime/task.h"
#include "sightings/delivery/outcome.h"
#include "sightings/delivery/site_options.h"
#include "sightings/discoveries/kill_counters.h"
#include "sightings/stream.h"

// One delivery run: offers the site everything new or changed in the gathered streams of one game
// folder for one signed-in account, under the site's windows, pauses and budget, and records what
// the site accepted in the ledger.
namespace quorvane::sightings {

inline constexpr std::uint64_t RUN_RECORD_BUDGET = 40'000;

struct DeliveryInputs {
  std::vector<SightingStream> streams;  // as the collection job gathered them
  account::ApiSession session;
  std::filesystem::path archive;  // the data folder's "archive"
  KillImports imports;            // for the collector add-on's feedback file
  std::optional<std::filesystem::path> game;
  // Whether the player, game folder and sign-in are still those the run started with.
  std::function<bool()> still_same_user;
  std::uint64_t now = 0;  // Unix seconds at the start of the run
  SiteCallOptions options{};
};

// Runs in the caller's task, which holds the run lock; file work is done in place.
runtime::Task<DeliveryOutcome> deliver_sightings(runtime::Runtime& runtime, DeliveryInputs in);

}  // namespace quorvane::sightings
