/*
 * Runs item_id_from_link over a table of texts and the ids they must give, covering signs, spaces,
 * the case of the mark, both sides of the signed 64-bit limit, empty text and no text.
 */
#include "wow/item_link.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::wow {
namespace {

TEST(ItemIdFromLink, Cases) {
  struct Case {
    std::optional<std::string_view> text;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"|cff0070dd|Hitem:19019::::::::60:::::|h[Thunderfury]|h|r", 19019},
      {"|Hitem:25", 25},
      {"|Hitem:007:0", 7},
      // Only the first link counts, even when it carries no id.
      {"|Hitem:12|h[A]|h |Hitem:34|h[B]|h", 12},
      {"|Hitem:|h[A]|h |Hitem:34|h[B]|h", std::nullopt},
      {"|Hitem:0:1", std::nullopt},
      {"|Hitem:-5", std::nullopt},
      {"|Hitem:+5", std::nullopt},
      {"|Hitem: 5", std::nullopt},
      {"|Hitem:9223372036854775807", 9223372036854775807},
      {"|Hitem:9223372036854775808", std::nullopt},
      {"|Hitem:99999999999999999999", std::nullopt},
      {"|hitem:5", std::nullopt},
      {"|Hspell:5", std::nullopt},
      {"item:5", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(item_id_from_link(c.text), c.expected) << (c.text ? *c.text : "<none>");
  }
}

}  // namespace
}  // namespace quorvane::wow
