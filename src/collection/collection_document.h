#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "collection/collection_sent.h"
#include "sightings/read_sightings.h"

// The trophy document of one collector installation, the bodies that carry it, and the choice of
// which documents a collection step sends.
namespace quorvane::collection {

// {"characters":[...],"client":{"region":R}|{},"install":ID,"trophies":[...],"v":1}.
base::Value build_collection_document(const sightings::CollectionSource& source);

// The first 16 lower-case hex digits of SHA-256 over the document's compact text.
std::string document_digest(const base::Value& document);

// The account key, ":" and the installation id: each site account keeps its own record.
std::string collection_key(std::string_view account_key, std::string_view install);

// The compact texts sent: the whole document with its "digest", or the four-member probe that only
// asks whether the site wants it.
std::string full_body(const sightings::CollectionSource& source, std::string_view digest);
std::string probe_body(std::string_view install, std::string_view digest);

// An accepted document is offered again after a day, or after a week when the site counted it.
inline constexpr std::uint64_t RESEND_AFTER_SECS = 86'400;
inline constexpr std::uint64_t RESEND_COUNTED_AFTER_SECS = 604'800;

struct SelectedSource {
  const sightings::CollectionSource* source = nullptr;
  std::string digest;
  std::string key;
  bool probe = false;  // the site accepted this very document before: ask before sending it
};

// The sources to send, in their order: each with trophies that is new to `sent`, changed, or whose
// last acceptance has grown old (a time in the future counts as no age at all).
std::vector<SelectedSource> collection_digest(std::span<const sightings::CollectionSource> sources,
                                              const CollectionState& state,
                                              std::string_view account_key, std::uint64_t now);

}  // namespace quorvane::collection
