#pragma once

#include "base/value.h"
#include "sightings/read_sightings.h"
#include "sightings/stream.h"

namespace quorvane::sightings {

// The trophy data of one collector file: the ids of the trophies its "WowQuorvaneDB" lists as
// collected, and the install, region and characters of the file's current stream (the last one
// `sightings_table_streams` gives).
CollectionSource collection_source(const base::Value& collector_db, const SightingStream& current);

}  // namespace quorvane::sightings
