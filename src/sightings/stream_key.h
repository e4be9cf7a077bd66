#pragma once

#include <string>
#include <string_view>

#include "sightings/stream.h"

namespace quorvane::sightings {

// The name of a stream in the ledger ("sent", "pending", "rejected"), built from the game
// folder's install key:
// - regular "quorvane" stream: "<install>:quorvane:<id>:<build>:<locale>:<ruleset>"
// - regular stream of another source: "<install>:<source>:<id>"
// - discovery stream with no facts or a "trophy_pending" first fact:
// "<install>:<source>:<id>:collector"
// - any other discovery stream: "<install>:<source>:<id>:<build>:<locale>:finds:collector"
// Build, locale and ruleset are the client facts' texts, empty when absent or not texts. Every
// discovery key ends with ":collector", which delivery relies on to find orphaned queues.
std::string stream_key(std::string_view install_key, const SightingStream& stream);

// "<build>:<locale>" of the client facts (non-texts count as empty): names a known-records list.
std::string build_locale_key(const ClientFacts& client);

}  // namespace quorvane::sightings
