#pragma once

#include <span>
#include <string_view>

// The sighting kinds the collector knows: the "k" member of a record names one, its key fields
// identify a sighting of that kind (in this order) and its counter fields carry counts.
namespace quorvane::sightings {

struct SightingKind {
  std::string_view kind;
  std::span<const std::string_view> key_fields;
  std::span<const std::string_view> counter_fields;
};

// All 29 kinds.
std::span<const SightingKind> sighting_kinds();

// The kind named exactly `kind` (case and spaces count), or nullptr for a text that is no kind.
const SightingKind* sighting_kind_fields(std::string_view kind);

}  // namespace quorvane::sightings
