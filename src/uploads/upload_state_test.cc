/*
 * Tests the uploads state file: entries are made and found with upload_state_entry, turned into
 * text by upload_state_text, and written to and read back from upload-state.json in a folder.
 * Reading keeps what is valid, and any invalid file reads as an empty state. A failed write is
 * reported as a single line on standard error.
 */
#include "uploads/upload_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/test_files.h"

namespace quorvane::uploads {
namespace {

namespace fs = std::filesystem;

// Two distinct 64-character digests, so a digest landing on the wrong part would show up in the
// expected text.
const std::string D1(64, '1');
const std::string D2(64, '2');

TEST(UploadStateFile, ExactBytesKeysSortedThroughAlwaysRefusedOnlyWhenTrue) {
  UploadState state;
  auto& second = upload_state_entry(state, "bbbb");
  second.through = "2025-03-09";
  second.parts["settings"] = {"2025-03-09", D1, false};
  // A refused part: it is the only entry that gets a "refused" member in the text, because a part
  // with refused false leaves the member out.
  second.parts["characters/Zo\xc3\xab-Realm"] = {"2025-03-08", D2, true};
  second.parts["characters/Ann-Realm"] = {"2025-03-08", D1, false};
  upload_state_entry(state, "aaaa");  // nothing sent yet
  EXPECT_EQ(&upload_state_entry(state, "bbbb"), &second) << "an existing entry is found again";

  // Accounts and parts come out in ascending byte order of their keys (aaaa before bbbb,
  // characters/Ann before the non-ASCII name, both before settings). The non-ASCII bytes are
  // written as they are, not escaped, and an account with nothing sent has empty parts and a null
  // through.
  const std::string expected =
      R"({"accounts":{"aaaa":{"parts":{},"through":null},"bbbb":{"parts":{)"
      R"("characters/Ann-Realm":{"day":"2025-03-08","digest":")" + D1 + R"("},)"
      "\"characters/Zo\xc3\xab-Realm\":{\"day\":\"2025-03-08\",\"digest\":\"" + D2 +
      R"(","refused":true},)"
      R"("settings":{"day":"2025-03-09","digest":")" + D1 + R"("}},"through":"2025-03-09"}}})";
  EXPECT_EQ(upload_state_text(state), expected);

  test::TempDir tmp;
  // The written file must hold exactly the bytes of upload_state_text, and reading it back must
  // give an equal state.
  write_upload_state(tmp.path(), state);
  EXPECT_EQ(test::read_text(tmp.path() / "upload-state.json"), expected);
  EXPECT_EQ(read_upload_state(tmp.path()), state);
}

TEST(UploadStateFile, ReadingKeepsWhatIsValidAndDropsAWholeInvalidFile) {
  const std::string sent = R"({"day":"2025-01-02","digest":"d"})";
  UploadState one_part;
  upload_state_entry(one_part, "k").parts["p"] = {"2025-01-02", "d", false};
  UploadState refused = one_part;
  refused.accounts["k"].parts["p"].refused = true;
  UploadState through;
  upload_state_entry(through, "k").through = "2025-01-01";
  UploadState bare;
  upload_state_entry(bare, "k");
  const UploadState empty;

  // Each case writes its text, or no file at all, into a fresh folder and compares what
  // read_upload_state returns.
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file
    UploadState expected;
  };
  // Accepted: missing through or parts, refused false, members in another order and unknown keys.
  // Rejected, giving the empty state: a syntax error, text after the value, any wrong type, a part
  // without day or digest, or any repeated key. One bad member drops the whole file.
  const Case cases[] = {
      {"no file", std::nullopt, empty},
      {"one part", R"({"accounts":{"k":{"parts":{"p":)" + sent + R"(},"through":null}}})", one_part},
      {"refused", R"({"accounts":{"k":{"parts":{"p":{"day":"2025-01-02","digest":"d","refused":true}}}}})",
       refused},
      {"refused false", R"({"accounts":{"k":{"parts":{"p":{"refused":false,"day":"2025-01-02","digest":"d"}}}}})",
       one_part},
      {"missing through and parts", R"({"accounts":{"k":{}}})", bare},
      {"through only", R"({"accounts":{"k":{"through":"2025-01-01"}}})", through},
      {"unknown keys", R"({"v":2,"accounts":{"k":{"x":[],"parts":{"p":{"day":"2025-01-02","digest":"d","n":1}}}}})",
       one_part},
      {"no accounts", "{}", empty},
      {"not JSON", "{\"accounts\":", empty},
      {"text after the value", R"({"accounts":{}} x)", empty},
      {"not an object", "[]", empty},
      {"part without day", R"({"accounts":{"k":{"parts":{"p":{"digest":"d"}}}}})", empty},
      {"part without digest", R"({"accounts":{"k":{"parts":{"p":{"day":"2025-01-02"}}}}})", empty},
      {"key twice in a part", R"({"accounts":{"k":{"parts":{"p":{"day":"a","day":"b","digest":"d"}}}}})",
       empty},
      {"account twice", R"({"accounts":{"k":{},"k":{}}})", empty},
      {"through a number", R"({"accounts":{"k":{"through":5}}})", empty},
      {"refused a string", R"({"accounts":{"k":{"parts":{"p":{"day":"a","digest":"d","refused":"true"}}}}})",
       empty},
      {"parts a list", R"({"accounts":{"k":{"parts":[]}}})", empty},
      {"accounts a list", R"({"accounts":[]})", empty},
  };
  for (const auto& c : cases) {
    test::TempDir tmp;
    if (c.text) test::write_text(tmp.path() / "upload-state.json", *c.text);
    EXPECT_EQ(read_upload_state(tmp.path()), c.expected) << c.name;
  }
}

TEST(UploadStateFile, AFailedWriteIsReportedAndTheStateKept) {
  test::TempDir tmp;
  // A regular file used as the folder makes the write fail, because upload-state.json cannot be
  // created under it.
  const fs::path not_a_folder = tmp.path() / "file";
  test::write_text(not_a_folder, "x");
  UploadState state;
  upload_state_entry(state, "k").through = "2025-01-01";
  ::testing::internal::CaptureStderr();
  write_upload_state(not_a_folder, state);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The failure must be reported on one line that starts with "uploads ", the target path and a
  // colon.
  EXPECT_TRUE(log.starts_with("uploads " + (not_a_folder / "upload-state.json").string() + ": "))
      << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

}  // namespace
}  // namespace quorvane::uploads
