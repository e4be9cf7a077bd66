/*
 * Builds the trophy document of one installation, its short digest and the two request bodies, and
 * picks which sources a collection step sends. collection_digest builds each source's document,
 * hashes it with document_digest and compares that with the CollectionState record stored under
 * collection_key. full_body and probe_body then give the texts sent for a selected entry. The
 * digest and both bodies use canonical JSON, so member order is fixed by key.
 */
#include "collection/collection_document.h"

#include <utility>

#include "base/crypto.h"
#include "base/json.h"

namespace quorvane::collection {
namespace {

// Sixteen hex digits are the first eight bytes of the hash; is_digest in collection_sent accepts
// only this length.
constexpr std::size_t DIGEST_DIGITS = 16;

// A source without a region gives an empty object rather than no member, so the document always
// has "client".
base::Value client_of(const sightings::CollectionSource& source) {
  base::Map client;
  if (source.region) client.append("region", *source.region);
  return client;
}

}  // namespace

base::Value build_collection_document(const sightings::CollectionSource& source) {
  base::List characters(source.characters.begin(), source.characters.end());
  base::List trophies;
  trophies.reserve(source.trophies.size());
  for (std::int64_t id : source.trophies) trophies.emplace_back(id);
  return base::Map{{"characters", std::move(characters)},
                   {"client", client_of(source)},
                   {"install", source.install},
                   {"trophies", std::move(trophies)},
                   {"v", 1}};
}

std::string document_digest(const base::Value& document) {
  // Canonical text: character records from other hands are written with their keys in byte
  // order too, so the digest does not depend on how a record was put together.
  return base::sha256_hex(base::to_json_canonical(document)).substr(0, DIGEST_DIGITS);
}

std::string collection_key(std::string_view account_key, std::string_view install) {
  std::string key(account_key);
  key += ':';
  key += install;
  return key;
}

std::string full_body(const sightings::CollectionSource& source, std::string_view digest) {
  base::Value document = build_collection_document(source);
  // The digest is added after hashing, so it is not part of the text it was computed over;
  // canonical output places it by key between "client" and "install".
  document.as_map().set("digest", std::string(digest));
  return base::to_json_canonical(document);
}

std::string probe_body(std::string_view install, std::string_view digest) {
  return base::to_json_canonical(base::Map{{"digest", std::string(digest)},
                                           {"install", std::string(install)},
                                           {"probe", true},
                                           {"v", 1}});
}

std::vector<SelectedSource> collection_digest(std::span<const sightings::CollectionSource> sources,
                                              const CollectionState& state,
                                              std::string_view account_key, std::uint64_t now) {
  std::vector<SelectedSource> selected;
  for (const sightings::CollectionSource& source : sources) {
    if (source.trophies.empty()) continue;
    SelectedSource entry{&source, document_digest(build_collection_document(source)),
                         collection_key(account_key, source.install), false};
    const auto sent = state.sent.find(entry.key);
    // A missing record or a different digest sends the document in full; the same digest skips it
    // while younger than its resend age, else marks it as a probe.
    if (sent != state.sent.end() && sent->second.digest == entry.digest) {
      // A record time after now counts as age zero instead of wrapping the unsigned subtraction
      // into a huge age.
      const std::uint64_t age = now > sent->second.at ? now - sent->second.at : 0;
      const std::uint64_t fresh_for =
          sent->second.counted ? RESEND_COUNTED_AFTER_SECS : RESEND_AFTER_SECS;
      if (age < fresh_for) continue;
      entry.probe = true;
    }
    selected.push_back(std::move(entry));
  }
  return selected;
}

}  // namespace quorvane::collection
