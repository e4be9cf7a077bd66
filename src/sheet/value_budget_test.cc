/*
 * Checks four sheet helpers. Game-text cleanup turns coloured links into readable "[Name] (type
 * id)" text and strips colour codes. Redaction drops keys such as "guid" and "icon" at any depth
 * and cleans the strings it keeps. Array truncation ends each cut list with a count of what it
 * dropped. Fitting to a budget keeps a value that fits, cuts its lists to a shorter length when it
 * does not, and falls back to a fixed notice when no cut is enough.
 */
#include "sheet/value_budget.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "sheet/game_text.h"
#include "sheet/test_fixture.h"

namespace quorvane::sheet {
namespace {

using base::to_json;
using base::Value;
using testing::lua;

// A link is rewritten only when a colour code wraps it and its type is lower case. A bare link
// keeps its raw markup, and an upper-case type keeps the link text while the colour wrapper around
// it is still removed.
TEST(CleanGameText, LinksBecomeReadableAndColoursGo) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // "|cff12" is too short to be a colour, so it stays as written, and so does a lone "|".
  const Case cases[] = {
      {"|cff9d9d9d|Hitem:12345::::::::60:::::|h[Ashen Blade]|h|r", "[Ashen Blade] (item 12345)"},
      {"Got |cnIQ4:|Hquest:-7:60|h[Deep Run]|h|r and |cffffffff|Hitem:1|h[A]|h|r!",
       "Got [Deep Run] (quest -7) and [A] (item 1)!"},
      {"|cFF00FF00green|r text", "green text"},
      {"|cnGREEN_FONT_COLOR:ok|r", "ok"},
      {"no markup at all", "no markup at all"},
      {"a | bar and |cff12 short colour", "a | bar and |cff12 short colour"},
      {"|Hitem:5|h[Bare]|h", "|Hitem:5|h[Bare]|h"},              // no colour: not a link
      {"|cffa335ee|HITEM:5|h[Caps]|h|r", "|HITEM:5|h[Caps]|h"},  // type must be lower case
  };
  for (const Case& c : cases) EXPECT_EQ(clean_game_text(c.text), c.expected) << c.text;
}

TEST(RedactValue, DropsPrivateKeysAtEveryDepthAndCleansStrings) {
  // "guid" goes at the top level and "icon" inside a table nested in a list. A key written with
  // colour markup is kept unchanged, while string values are cleaned.
  const Value v = lua(R"({
    guid = "Player-1",
    bags = { { icon = 133, items = { "|cffa335ee|Hitem:7:0|h[Sword]|h|r" } } },
    ["|cffffffffkey|r"] = true,
    Seen = 1,
  })");
  EXPECT_EQ(to_json(redact_value(v)),
            R"json({"Seen":1,"bags":[{"items":["[Sword] (item 7)"]}],"|cffffffffkey|r":true})json");
}

// Pads to four digits, so n must have at most four digits. With the 396 filler characters below,
// every string is exactly 400 characters.
std::string numbered(std::size_t n) {
  std::string s = std::to_string(n);
  return std::string(4 - s.size(), '0') + s;  // every string the same width
}

// With a limit of 2, list "a" keeps two of its four entries and the nested list is dropped with
// the rest. With a limit of 4 nothing is cut, and the nested list of four stays whole. Lists at or
// under the limit and non-list values are never touched.
TEST(TruncateArrays, CutsEveryListAndSaysHowMuchWasDropped) {
  const Value v = lua(R"({ a = { 1, 2, 3, { 4, 5, 6, 7 } }, b = { 1, 2 }, c = "x" })");
  EXPECT_EQ(to_json(truncate_arrays(v, 2)),
            R"({"a":[1,2,"... 2 more not shown"],"b":[1,2],"c":"x"})");
  EXPECT_EQ(to_json(truncate_arrays(v, 3)),
            R"({"a":[1,2,3,"... 1 more not shown"],"b":[1,2],"c":"x"})");
  EXPECT_EQ(to_json(truncate_arrays(v, 4)), R"({"a":[1,2,3,[4,5,6,7]],"b":[1,2],"c":"x"})");
}

TEST(FitToBudget, ExactBudgetThenCutLevelsThenTheNotice) {
  // A string of length n is n + 2 bytes of JSON.
  const Value exact(std::string(SECTION_BUDGET - 2, 'x'));
  // A value that fits the budget exactly comes back unchanged.
  EXPECT_EQ(fit_to_budget(exact, SECTION_BUDGET), exact);
  const Value one_more(std::string(SECTION_BUDGET - 1, 'x'));
  // One byte over, a lone string has no list to cut, so the notice replaces it.
  EXPECT_EQ(fit_to_budget(one_more, SECTION_BUDGET), Value(TOO_LARGE_TO_SHOW));

  // 500 strings of 400 bytes (403 bytes each in a list): 80 of them are too many for the
  // budget, 40 fit. A nested list is cut at the same level.
  base::List many;
  // Each entry is 400 characters, so 402 bytes of JSON plus a comma. Keeping 40 leaves 500 - 40 =
  // 460 for the notice.
  for (std::size_t i = 0; i < 500; ++i) many.emplace_back(numbered(i) + std::string(396, 'y'));
  base::List nested;
  for (int i = 0; i < 50; ++i) nested.emplace_back(i);
  base::Map section;
  section.append("list", many);
  section.append("nested", nested);
  const Value fitted = fit_to_budget(Value(section), SECTION_BUDGET);
  const base::List& cut = fitted.get("list")->as_list();
  ASSERT_EQ(cut.size(), 41u);
  EXPECT_EQ(cut[39], many[39]);
  EXPECT_EQ(cut[40], Value("... 460 more not shown"));
  // The 50-number list would fit whole, yet it is cut to the same 40 entries as "list": 50 - 40 =
  // 10 in its notice.
  EXPECT_EQ(fitted.get("nested")->as_list().size(), 41u);
  EXPECT_EQ(fitted.get("nested")->as_list()[40], Value("... 10 more not shown"));

  // Five strings already too large: no cut helps.
  base::List huge;
  // Each 6000-character string alone is over the budget, so every cut level still fails and the
  // notice is returned.
  for (int i = 0; i < 5; ++i) huge.emplace_back(std::string(6000, 'z'));
  EXPECT_EQ(fit_to_budget(Value(huge), SECTION_BUDGET), Value(TOO_LARGE_TO_SHOW));
}

}  // namespace
}  // namespace quorvane::sheet
