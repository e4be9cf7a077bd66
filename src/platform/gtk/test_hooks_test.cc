/*
 * Table-drives snapshot_file_name over parsed JSON argument strings, each expecting a file name or
 * a refusal, then checks folder_answer's two accepted forms and several refused ones.
 */
#include "platform/gtk/test_hooks.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/json.h"

namespace quorvane::platform::test_hooks {
namespace {

TEST(TestHooks, SnapshotNamesStayInsideTheArtifactFolder) {
  struct Case {
    std::string_view args;
    std::optional<std::string_view> file;  // none: refused
  };
  // 251 a's plus ".png" is 255 bytes, the longest accepted; 252 gives 256 and is refused.
  const std::string long_name = std::string(251, 'a') + ".png";
  const std::string too_long = std::string(252, 'a') + ".png";
  const std::string long_args = R"({"name":")" + long_name + R"("})";
  const std::string too_long_args = R"({"name":")" + too_long + R"("})";
  const std::vector<Case> cases = {
      {R"({})", "main.png"},
      {R"({"name":null})", "main.png"},
      {R"({"name":"home.png"})", "home.png"},
      {R"({"name":"sheet 880x620.png"})", "sheet 880x620.png"},
      {long_args, long_name},
      {too_long_args, std::nullopt},
      {R"({"name":"../home.png"})", std::nullopt},
      {R"({"name":"a..png"})", std::nullopt},
      {R"({"name":".."})", std::nullopt},
      {R"({"name":"shots/home.png"})", std::nullopt},
      {R"({"name":"/tmp/home.png"})", std::nullopt},
      {R"({"name":"shots\\home.png"})", std::nullopt},
      {R"({"name":".png"})", std::nullopt},
      {R"({"name":".hidden.png"})", std::nullopt},
      {R"({"name":"home.jpg"})", std::nullopt},
      {R"({"name":"home.png.txt"})", std::nullopt},
      {R"({"name":"home\n.png"})", std::nullopt},
      {R"({"name":"home\u0000.png"})", std::nullopt},
      {R"({"name":""})", std::nullopt},
      {R"({"name":5})", std::nullopt},
  };
  for (const auto& c : cases) {
    auto args = base::parse_json(c.args);
    ASSERT_TRUE(args) << c.args;
    auto file = snapshot_file_name(*args, "main");
    if (c.file) {
      ASSERT_TRUE(file) << c.args << ": " << file.error();
      EXPECT_EQ(*file, *c.file) << c.args;
    } else {
      // *file is streamed only when the expectation fails, that is when file holds a value.
      EXPECT_FALSE(file) << c.args << " gave " << *file;
    }
  }
}

TEST(TestHooks, FolderAnswerIsAnAbsolutePathOrCancel) {
  auto chosen = folder_answer("/tmp/game folder");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(base::to_json(*chosen), R"("/tmp/game folder")");
  auto cancelled = folder_answer("cancel");
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->is_null());
  using namespace std::string_view_literals;
  // The sv literals keep the NUL inside "/a\0b", which a plain C string would cut at "/a";
  // "Cancel" shows the match is case-sensitive.
  for (std::string_view bad : {""sv, "games/wow"sv, "Cancel"sv, "/a\0b"sv}) {
    EXPECT_FALSE(folder_answer(bad)) << bad;
  }
}

}  // namespace
}  // namespace quorvane::platform::test_hooks
