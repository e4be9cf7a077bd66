/*
 * Runs is_newer_version over a table of candidate and running pairs. The table covers core
 * ordering, pre-release and build rules, and texts that must yield none.
 */
#include "updates/version.h"

#include <gtest/gtest.h>

namespace quorvane::updates {
namespace {

TEST(Version, OnlyStrictlyNewerSemanticVersionsCount) {
  struct Case {
    const char* candidate;
    const char* running;
    std::optional<bool> newer;
  };
  // "99999999999999999999" exceeds 2^64−1, so from_chars overflows. "0.1.18/x" fails because
  // "18/x" is not all digits. "0.1.18-beta..1" contains an empty identifier.
  const Case cases[] = {
      {"0.1.18", "0.1.17", true},
      {"0.2.0", "0.1.17", true},
      {"1.0.0", "0.99.99", true},
      {"0.1.17", "0.1.17", false},
      {"0.1.16", "0.1.17", false},  // no downgrades
      {"0.1.100", "0.1.17", true},  // numbers, not text
      {"0.1.18-beta.1", "0.1.17", true},
      {"0.1.17-beta.1", "0.1.17", false},  // a pre-release precedes its release
      {"1.4.0-beta.2", "1.4.0-beta.1", true},
      {"1.4.0-beta.10", "1.4.0-beta.9", true},
      {"1.4.0-beta", "1.4.0-1", true},  // alphanumeric after numeric
      {"1.4.0-alpha.1", "1.4.0-alpha", true},
      {"0.1.17+build.5", "0.1.17", false},  // build metadata has no precedence
      {"0.1.18+linux", "0.1.17", true},
      {"0.1", "0.1.17", std::nullopt},
      {"v0.1.18", "0.1.17", std::nullopt},
      {"0.01.18", "0.1.17", std::nullopt},
      {"0.1.18-", "0.1.17", std::nullopt},
      {"0.1.18-beta..1", "0.1.17", std::nullopt},
      {"0.1.18/x", "0.1.17", std::nullopt},
      {"", "0.1.17", std::nullopt},
      {"99999999999999999999.0.0", "0.1.17", std::nullopt},
  };
  for (const auto& c : cases) {
    // The streamed pair names the failing row.
    EXPECT_EQ(is_newer_version(c.candidate, c.running), c.newer)
        << c.candidate << " vs " << c.running;
  }
}

}  // namespace
}  // namespace quorvane::updates
