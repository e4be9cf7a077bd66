/*
 * Tests reading, writing and removing the link file, and the choice of the maker site's address.
 * Read tests write raw text into a scratch folder and compare load_link's result with the expected
 * Link. Save tests check the exact pretty JSON, the 0600 mode and that the file reads back. Remove
 * tests check that symbolic links are never followed. The address tests cover
 * chatgpt_site_url_from directly and the process-wide caching of chatgpt_site_url.
 */
#include "ai/link.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ai/scratch_dir_for_test.h"

namespace quorvane::ai {
namespace {

using testing::permission_bits;
using testing::read_text;
using testing::ScratchDir;
using testing::write_text;

struct LinkReadCase {
  std::string name;
  std::string file;
  std::optional<Link> expected;
};

TEST(LoadLink, Table) {
  // "saved_at float" shows that 1.0 is not taken as an integer. "duplicate key" relies on the JSON
  // reader refusing a repeated key rather than keeping either value.
  const std::vector<LinkReadCase> cases = {
      {"full", R"({"token":"t","email":"a@b.c","name":"Ann","sharing":true,"saved_at":1700000000})",
       Link{"t", "a@b.c", "Ann", true, 1700000000}},
      {"email null and no name", R"({"token":"t","email":null,"sharing":false,"saved_at":5})",
       Link{"t", std::nullopt, std::nullopt, false, 5}},
      {"unknown keys ignored",
       R"({"extra":[1,{}],"token":"t","sharing":true,"saved_at":0,"plan":"plus"})",
       Link{"t", std::nullopt, std::nullopt, true, 0}},
      {"missing saved_at", R"({"token":"t","sharing":true})", std::nullopt},
      {"missing token", R"({"sharing":true,"saved_at":1})", std::nullopt},
      {"missing sharing", R"({"token":"t","saved_at":1})", std::nullopt},
      {"duplicate key", R"({"token":"t","token":"u","sharing":true,"saved_at":1})", std::nullopt},
      {"sharing as text", R"({"token":"t","sharing":"true","saved_at":1})", std::nullopt},
      {"saved_at negative", R"({"token":"t","sharing":true,"saved_at":-1})", std::nullopt},
      {"saved_at float", R"({"token":"t","sharing":true,"saved_at":1.0})", std::nullopt},
      {"email a number", R"({"token":"t","email":5,"sharing":true,"saved_at":1})", std::nullopt},
      {"token null", R"({"token":null,"sharing":true,"saved_at":1})", std::nullopt},
      {"not an object", R"([{"token":"t","sharing":true,"saved_at":1}])", std::nullopt},
      {"not JSON", "token=t", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    // The file name is written out literally, so a change to LINK_FILE_NAME makes every read case
    // fail.
    write_text(dir.path() / "zelvik-link.json", c.file);
    EXPECT_EQ(load_link(dir.path()), c.expected);
  }
}

TEST(LoadLink, MissingFileOrFolderIsNoLink) {
  ScratchDir dir;
  EXPECT_EQ(load_link(dir.path()), std::nullopt);
  // A folder that does not exist also reads as no link, not as an error.
  EXPECT_EQ(load_link(dir.path() / "absent"), std::nullopt);
  EXPECT_EQ(load_link_state(dir.path()), LinkState{});
}

TEST(SaveLink, WritesPrettyOwnerOnlyFileThatReadsBack) {
  ScratchDir dir;
  const Link link{"tok", std::nullopt, "Ann", true, 1700000000};
  ASSERT_TRUE(save_link(dir.path() / "chatgpt", link).has_value());
  const auto file = dir.path() / "chatgpt" / "zelvik-link.json";
  // Keys appear in the order save_link appends them, an absent email becomes null, and there is no
  // trailing newline.
  EXPECT_EQ(read_text(file),
            "{\n"
            "  \"token\": \"tok\",\n"
            "  \"email\": null,\n"
            "  \"name\": \"Ann\",\n"
            "  \"sharing\": true,\n"
            "  \"saved_at\": 1700000000\n"
            "}");
  EXPECT_EQ(permission_bits(file), 0600u);
  EXPECT_EQ(load_link(dir.path() / "chatgpt"), link);
  EXPECT_EQ(load_link_state(dir.path() / "chatgpt"), (LinkState{true, std::nullopt, "Ann", true}));
}

TEST(SaveLink, FailureIsReportedWithoutTheToken) {
  ScratchDir dir;
  // A plain file where the folder should be makes the write fail.
  write_text(dir.path() / "chatgpt", "a file where the folder should be");
  ::testing::internal::CaptureStderr();
  auto saved = save_link(dir.path() / "chatgpt", Link{"secret-token", {}, {}, true, 1});
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), "Couldn't save your ChatGPT connection.");
  EXPECT_TRUE(log.starts_with("link: ")) << log;
  // The log must hold only the failure reason, never the token being saved.
  EXPECT_EQ(log.find("secret-token"), std::string::npos);
}

TEST(RemoveLink, RemovesTheFileAndIgnoresAMissingOne) {
  ScratchDir dir;
  ASSERT_TRUE(save_link(dir.path(), Link{"t", {}, {}, false, 1}).has_value());
  remove_link(dir.path());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "zelvik-link.json"));
  // Removing twice, or removing from a missing folder, must neither throw nor fail the test.
  remove_link(dir.path());
  remove_link(dir.path() / "absent");
}

TEST(RemoveLink, NeverDeletesThroughALink) {
  ScratchDir dir;
  const std::filesystem::path outside = dir.path() / "outside";
  write_text(outside / "zelvik-link.json", "{}");

  // The folder is a link: nothing is deleted.
  std::filesystem::create_directory_symlink(outside, dir.path() / "chatgpt");
  remove_link(dir.path() / "chatgpt");
  EXPECT_TRUE(std::filesystem::exists(outside / "zelvik-link.json"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "chatgpt"));

  // The file is a link: the link goes, its target stays.
  std::filesystem::create_directory(dir.path() / "real");
  std::filesystem::create_symlink(outside / "zelvik-link.json",
                                  dir.path() / "real" / "zelvik-link.json");
  remove_link(dir.path() / "real");
  EXPECT_FALSE(std::filesystem::is_symlink(dir.path() / "real" / "zelvik-link.json"));
  EXPECT_TRUE(std::filesystem::exists(outside / "zelvik-link.json"));
}

TEST(LoadLink, ALinkOrAFifoInItsPlaceIsNoLink) {
  ScratchDir dir;
  const std::filesystem::path real = dir.path() / "elsewhere.json";
  write_text(real, R"({"token":"t","sharing":true,"saved_at":1})");
  std::filesystem::create_directory(dir.path() / "linked");
  std::filesystem::create_symlink(real, dir.path() / "linked" / "zelvik-link.json");
  // A symbolic link in the file's place reads as no link, even though its target holds a valid
  // link.
  EXPECT_EQ(load_link(dir.path() / "linked"), std::nullopt);

  ASSERT_TRUE(test::make_fifo(dir.path() / "fifo" / "zelvik-link.json"));
  // returns_within bounds the call at five seconds, so a read that blocked on the fifo would fail
  // the test rather than hang it.
  ASSERT_TRUE(
      test::returns_within(std::chrono::seconds(5), {dir.path() / "fifo" / "zelvik-link.json"},
                           [&] { EXPECT_EQ(load_link(dir.path() / "fifo"), std::nullopt); }));
}

TEST(ChatgptSiteUrl, Table) {
  const std::string built_in(BUILT_IN_SITE_URL);
  // Plain http passes only for a loopback host with an explicit port. A host placed after
  // userinfo, another scheme, or invalid UTF-8 falls back to the built-in address. Surrounding
  // spaces and trailing slashes are removed.
  const std::vector<std::pair<std::optional<std::string_view>, std::string>> cases = {
      {std::nullopt, built_in},
      {"", built_in},
      {" \t ", built_in},
      {"  http://127.0.0.1:8787//  ", "http://127.0.0.1:8787"},
      {"http://localhost:3000/", "http://localhost:3000"},
      {"https://staging.example.org/", "https://staging.example.org"},
      {"https://staging.example.org/base//", "https://staging.example.org/base"},
      {"http://example.org", built_in},
      {"http://example.org:8080", built_in},
      {"http://localhost", built_in},
      {"http://localhost:@example.org", built_in},
      {"ftp://example.org", built_in},
      {"https://example\xff.org", built_in},
  };
  for (const auto& [env, expected] : cases) {
    SCOPED_TRACE(env.value_or("(unset)"));
    EXPECT_EQ(chatgpt_site_url_from(env), expected);
  }
}

// The cached address is set by the first call in the process, so this test holds only if no
// earlier test called chatgpt_site_url.
TEST(ChatgptSiteUrl, IsFixedAtFirstUse) {
  ::setenv("ZELVIK_SITE_URL", "http://127.0.0.1:9/", 1);
  const std::string first = chatgpt_site_url();
  ::setenv("ZELVIK_SITE_URL", "https://other.example.org", 1);
  EXPECT_EQ(chatgpt_site_url(), first);
  EXPECT_EQ(first, "http://127.0.0.1:9");
  ::unsetenv("ZELVIK_SITE_URL");
}

}  // namespace
}  // namespace quorvane::ai
