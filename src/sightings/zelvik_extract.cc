#include "sightings/zelvik_extract.h"

#include <string>

#include "sightings/character_records.h"

namespace quorvane::sightings {

SightingStream extract_sightings(const base::Value& database, std::string_view stream_id) {
  SightingStream stream;
  stream.id = std::string(stream_id);
  stream.source = std::string(SOURCE_ZELVIK);
  if (const base::Value* client = database.get("client")) stream.client = client_facts(*client);
  return stream;
}

}  // namespace quorvane::sightings
