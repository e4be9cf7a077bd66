#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "base/gzip.h"
#include "base/value.h"
#include "sightings/read_sightings.h"

// Collection sources for the tests of the trophy upload.
namespace quorvane::collection::test {

inline constexpr const char* INSTALL_A = "0123456789abcdef";
inline constexpr const char* INSTALL_B = "fedcba9876543210";
inline constexpr const char* ACCOUNT_1 = "11111111111111111111111111111111";
inline constexpr const char* ACCOUNT_2 = "22222222222222222222222222222222";

// One level-60 character "Ann-Realm", the given trophies, region 3.
inline sightings::CollectionSource source(std::string install,
                                          std::vector<std::int64_t> trophies = {5, 42},
                                          std::optional<std::int64_t> region = 3) {
  sightings::CollectionSource out;
  out.region = region;
  out.install = std::move(install);
  out.characters.push_back(
      base::Value(base::Map{{"key", "Ann-Realm"}, {"level", 60}, {"name", "Ann"}}));
  out.trophies = std::move(trophies);
  return out;
}

// The digest of source(INSTALL_A): the first 16 hex digits of SHA-256 over
// {"characters":[{"key":"Ann-Realm","level":60,"name":"Ann"}],"client":{"region":3},
//  "install":"0123456789abcdef","trophies":[5,42],"v":1}
inline constexpr const char* DIGEST_A = "195c9eb01b9e01f1";

// The JSON text of an upload as the fake server logged it. The server's HTTP library undoes a
// "Content-Encoding: gzip" itself (and refuses a body that is not gzip), so the log may hold the
// text already; raw gzip bytes are unpacked here.
inline std::string uploaded_text(const std::string& body) {
  if (!body.starts_with("\x1f\x8b")) return body;
  auto text = base::gunzip_bytes(body, std::size_t{1} << 20);
  return text ? *text : std::string("not gzip: ") + text.error();
}

}  // namespace quorvane::collection::test
