/*
 * Names a stream in the ledger. The name always starts "<install>:<source>:<id>". A discovery
 * stream then gets either ":collector" or its build and locale plus ":finds:collector". A regular
 * stream of source "quorvane" gets build, locale and ruleset. client_text reads only text members,
 * so a number or a non-table client gives empty parts.
 */
#include "sightings/stream_key.h"

namespace quorvane::sightings {

namespace {

std::string_view client_text(const ClientFacts& client, std::string_view member) {
  const base::String* text = client.get_string(member);
  return text != nullptr ? std::string_view(*text) : std::string_view();
}

// Only the first fact decides; a "trophy_pending" fact further down does not count.
bool starts_with_trophy(const SightingStream& stream) {
  if (stream.facts.empty()) return false;
  const base::String* kind = stream.facts.front().get_string("k");
  return kind != nullptr && *kind == "trophy_pending";
}

}  // namespace

std::string stream_key(std::string_view install_key, const SightingStream& stream) {
  std::string key;
  key.append(install_key).append(":").append(stream.source).append(":").append(stream.id);
  if (stream.discovery) {
    // Both branches end with ":collector", so every discovery key keeps that suffix.
    if (stream.facts.empty() || starts_with_trophy(stream)) return key + ":collector";
    return key.append(":").append(build_locale_key(stream.client)).append(":finds:collector");
  }
  // The comparison is exact, so a source of "Quorvane" gets the short form.
  if (stream.source != SOURCE_QUORVANE) return key;
  return key.append(":")
      .append(build_locale_key(stream.client))
      .append(":")
      .append(client_text(stream.client, "ruleset"));
}

std::string build_locale_key(const ClientFacts& client) {
  std::string key(client_text(client, "build"));
  return key.append(":").append(client_text(client, "locale"));
}

}  // namespace quorvane::sightings
