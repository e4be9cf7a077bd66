#include "ai/key_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "ai/scratch_dir_for_test.h"
#include "base/json.h"

namespace quorvane::ai {
namespace {

using testing::permission_bits;
using testing::read_text;
using testing::ScratchDir;
using testing::write_text;

class KeyStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path chatgpt_dir() const { return dir_.path() / "chatgpt"; }
  std::filesystem::path keys_path() const { return dir_.path() / "ai-keys.json"; }
  std::filesystem::path bad_path() const { return dir_.path() / "ai-keys.json.bad"; }
  std::filesystem::path legacy_path() const { return chatgpt_dir() / "openai-key.json"; }

  std::string status_json(std::optional<AiProvider> provider = std::nullopt) const {
    return base::to_json(ai_status_to_value(build_ai_status(chatgpt_dir(), keys_path(), provider)));
  }

 private:
  ScratchDir dir_;
};

TEST(KeyHint, Table) {
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {"ab", "…ab"},
      {"abcdefghijklmnopqrst", "…qrst"},
      {"  sk-1234 \n", "…1234"},
      {"ключ-ёжик", "…ёжик"},
      {"x😀é😀ü", "…😀é😀ü"},
      {"\u00a0ab\u3000", "…ab"},
      {"", std::nullopt},
      {" \t\n\u3000", std::nullopt},
  };
  for (const auto& [key, hint] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(key_hint(key), hint);
  }
}

TEST_F(KeyStoreTest, StatusWithUnsharedLinkAndGeminiKey) {
  write_text(chatgpt_dir() / "zelvik-link.json",
             R"({"token":"t","email":"a@b.c","sharing":false,"saved_at":1})");
  write_text(keys_path(), R"({"gemini":"AIza-secret-7890"})");
  EXPECT_EQ(status_json(),
            R"({"provider":null,"ready":false,)"
            R"("chatgpt":{"connected":true,"email":"a@b.c","name":null,"sharing":false},)"
            R"("keys":{"gemini":"…7890"}})");
}

TEST_F(KeyStoreTest, BlankKeyHasNoHintAndIsNotStored) {
  write_text(keys_path(), R"({"openai":"   ","anthropic":"sk-ant-1234"})");
  EXPECT_EQ(status_json(),
            R"({"provider":null,"ready":false,)"
            R"("chatgpt":{"connected":false,"email":null,"name":null,"sharing":false},)"
            R"("keys":{"anthropic":"…1234"}})");
  EXPECT_EQ(stored_key(keys_path(), "openai"), std::nullopt);
  EXPECT_EQ(stored_key(keys_path(), "anthropic"), "sk-ant-1234");
}

TEST_F(KeyStoreTest, NoFilesGiveAnEmptyStatus) {
  EXPECT_EQ(status_json(),
            R"({"provider":null,"ready":false,)"
            R"("chatgpt":{"connected":false,"email":null,"name":null,"sharing":false},"keys":{}})");
}

TEST_F(KeyStoreTest, ReadinessForAGivenProvider) {
  write_text(chatgpt_dir() / "zelvik-link.json", R"({"token":"t","sharing":true,"saved_at":1})");
  write_text(keys_path(), R"({"openai":"sk-1","gemini":" "})");
  struct Case {
    AiProvider provider;
    bool ready;
  };
  for (const auto& c : {Case{AiProvider::ChatGpt, true}, Case{AiProvider::OpenAi, true},
                        Case{AiProvider::Gemini, false}, Case{AiProvider::Anthropic, false}}) {
    AiStatus status = build_ai_status(chatgpt_dir(), keys_path(), c.provider);
    EXPECT_EQ(status.provider, c.provider);
    EXPECT_EQ(status.ready, c.ready) << provider_id(c.provider);
  }
  remove_link(chatgpt_dir());
  EXPECT_FALSE(build_ai_status(chatgpt_dir(), keys_path(), AiProvider::ChatGpt).ready);
}

TEST_F(KeyStoreTest, UnreadableStoresAreEmpty) {
  for (std::string_view text :
       {R"({"openai":"k","gemini":5})", R"(["openai"])", "{", "", R"({"openai":"k"} {})"}) {
    SCOPED_TRACE(text);
    write_text(keys_path(), text);
    EXPECT_TRUE(read_json_map(keys_path()).empty());
    EXPECT_EQ(stored_key(keys_path(), "openai"), std::nullopt);
  }
}

TEST_F(KeyStoreTest, ReadKeepsUnknownIdsInByteOrder) {
  write_text(keys_path(), R"({"zed":"1","openai":"2","Zed":"3","anthropic":"4","openai":"5"})");
  EXPECT_EQ(read_json_map(keys_path()),
            (KeyMap{{"Zed", "3"}, {"anthropic", "4"}, {"openai", "5"}, {"zed", "1"}}));
}

TEST_F(KeyStoreTest, StoreWritesExactPrettyBytesOwnerOnly) {
  write_text(keys_path(), R"({"zed":"kept as is ","openai":"old"})");
  ASSERT_TRUE(store_key(keys_path(), "openai", " sk-new\n").has_value());
  ASSERT_TRUE(store_key(keys_path(), "gemini", "g-1").has_value());
  EXPECT_EQ(read_text(keys_path()),
            "{\n"
            "  \"gemini\": \"g-1\",\n"
            "  \"openai\": \"sk-new\",\n"
            "  \"zed\": \"kept as is \"\n"
            "}");
  EXPECT_EQ(permission_bits(keys_path()), 0600u);
  EXPECT_FALSE(std::filesystem::exists(bad_path()));
}

TEST_F(KeyStoreTest, WriteKeysFilePutsIdsInByteOrder) {
  ASSERT_TRUE(write_keys_file(keys_path(), {{"openai", "o"}, {"Zed", "z"}, {"gemini", "g"}}));
  EXPECT_EQ(read_text(keys_path()),
            "{\n  \"Zed\": \"z\",\n  \"gemini\": \"g\",\n  \"openai\": \"o\"\n}");
}

TEST_F(KeyStoreTest, RemovingAnAbsentKeyWritesNothing) {
  write_text(keys_path(), R"({"openai":"   "})");
  remove_provider_key(keys_path(), "gemini");
  EXPECT_EQ(read_text(keys_path()), R"({"openai":"   "})");
  remove_provider_key(keys_path(), "openai");
  EXPECT_EQ(read_text(keys_path()), "{}");
}

TEST_F(KeyStoreTest, ABadStoreIsKeptAsideBeforeItIsReplaced) {
  write_text(keys_path(), R"({"openai":"sk-1","gemini":42})");
  ASSERT_TRUE(store_key(keys_path(), "anthropic", "sk-ant").has_value());
  EXPECT_EQ(read_text(bad_path()), R"({"openai":"sk-1","gemini":42})");
  EXPECT_EQ(permission_bits(bad_path()), 0600u);
  EXPECT_EQ(read_json_map(keys_path()), (KeyMap{{"anthropic", "sk-ant"}}));

  // A later bad store replaces the older copy; a good store is never copied.
  write_text(keys_path(), "not json");
  ASSERT_TRUE(store_key(keys_path(), "openai", "sk-2").has_value());
  EXPECT_EQ(read_text(bad_path()), "not json");
  ASSERT_TRUE(store_key(keys_path(), "gemini", "g").has_value());
  EXPECT_EQ(read_text(bad_path()), "not json");
}

TEST_F(KeyStoreTest, AStoreThatCannotBeWrittenFailsWithoutLoggingTheKey) {
  std::filesystem::create_directories(keys_path());
  ::testing::internal::CaptureStderr();
  auto stored = store_key(keys_path(), "openai", "sk-very-secret");
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error(), "Couldn't save your key.");
  EXPECT_TRUE(log.starts_with("keys: ")) << log;
  EXPECT_EQ(log.find("sk-very-secret"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(keys_path()));
}

TEST_F(KeyStoreTest, ConcurrentWritersKeepEachOthersKeys) {
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) ids.push_back("provider" + std::to_string(i));
  {
    std::vector<std::jthread> writers;
    for (const auto& id : ids) {
      writers.emplace_back([&, id] {
        for (int round = 0; round < 5; ++round) {
          ASSERT_TRUE(store_key(keys_path(), id, "key-" + std::to_string(round)).has_value());
        }
      });
    }
  }
  KeyMap keys = read_json_map(keys_path());
  ASSERT_EQ(keys.size(), ids.size());
  for (const auto& [id, key] : keys) EXPECT_EQ(key, "key-4") << id;
}

TEST_F(KeyStoreTest, LegacyKeyMovesAsFoundAndTheFileGoes) {
  write_text(legacy_path(), R"({"api_key":" sk-legacy ","org":"ignored"})");
  migrate_legacy_key(chatgpt_dir(), keys_path());
  EXPECT_EQ(read_text(keys_path()), "{\n  \"openai\": \" sk-legacy \"\n}");
  EXPECT_FALSE(std::filesystem::exists(legacy_path()));
}

TEST_F(KeyStoreTest, StoredOpenAiKeyWinsOverTheLegacyOne) {
  write_text(legacy_path(), R"({"api_key":"sk-legacy"})");
  write_text(keys_path(), R"({"openai":"sk-stored","gemini":"g"})");
  migrate_legacy_key(chatgpt_dir(), keys_path());
  EXPECT_EQ(read_text(keys_path()), "{\n  \"gemini\": \"g\",\n  \"openai\": \"sk-stored\"\n}");
  EXPECT_FALSE(std::filesystem::exists(legacy_path()));
}

TEST_F(KeyStoreTest, MalformedStoreIsRewrittenWithTheLegacyKeyAndKeptAside) {
  write_text(legacy_path(), R"({"api_key":"sk-legacy"})");
  write_text(keys_path(), R"({"openai":"sk-stored","gemini":null})");
  migrate_legacy_key(chatgpt_dir(), keys_path());
  EXPECT_EQ(read_json_map(keys_path()), (KeyMap{{"openai", "sk-legacy"}}));
  EXPECT_EQ(read_text(bad_path()), R"({"openai":"sk-stored","gemini":null})");
  EXPECT_FALSE(std::filesystem::exists(legacy_path()));
}

TEST_F(KeyStoreTest, UnwritableStoreKeepsTheLegacyFile) {
  write_text(legacy_path(), R"({"api_key":"sk-legacy"})");
  std::filesystem::create_directories(keys_path());
  ::testing::internal::CaptureStderr();
  migrate_legacy_key(chatgpt_dir(), keys_path());
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::filesystem::exists(legacy_path()));
  EXPECT_TRUE(std::filesystem::is_directory(keys_path()));
  EXPECT_EQ(log.find("sk-legacy"), std::string::npos);
}

TEST_F(KeyStoreTest, LegacyFileThatDoesNotReadWellIsLeftAlone) {
  for (std::string_view text : {R"({"key":"sk"})", R"({"api_key":5})", R"({"api_key":"sk"} x)",
                                R"({"api_key":"a","api_key":"b"})", R"(["sk"])"}) {
    SCOPED_TRACE(text);
    write_text(legacy_path(), text);
    migrate_legacy_key(chatgpt_dir(), keys_path());
    EXPECT_EQ(read_text(legacy_path()), text);
    EXPECT_FALSE(std::filesystem::exists(keys_path()));
  }
}

TEST_F(KeyStoreTest, DeleteLegacyFilesRemovesOnlyThoseTwo) {
  write_text(chatgpt_dir() / "profile.json", "{}");
  write_text(chatgpt_dir() / "host.json", "{}");
  write_text(chatgpt_dir() / "zelvik-link.json", "{}");
  delete_legacy_files(chatgpt_dir());
  delete_legacy_files(chatgpt_dir());
  EXPECT_FALSE(std::filesystem::exists(chatgpt_dir() / "profile.json"));
  EXPECT_FALSE(std::filesystem::exists(chatgpt_dir() / "host.json"));
  EXPECT_TRUE(std::filesystem::exists(chatgpt_dir() / "zelvik-link.json"));
}

// The start-up clean-ups delete in the assistant's own folder only: a "chatgpt" folder that is a
// link is left alone (not even read for a key), and an entry that is a link goes as the link.
TEST_F(KeyStoreTest, StartUpCleanUpsNeverDeleteThroughALink) {
  namespace fs = std::filesystem;
  const fs::path outside = chatgpt_dir().parent_path() / "outside";
  struct Case {
    const char* what;
    std::function<void()> lay_out;
    std::vector<fs::path> links_kept;
    std::vector<fs::path> links_gone;
  };
  const std::vector<Case> cases = {
      {"the folder is a link",
       [&] { fs::create_directory_symlink(outside, chatgpt_dir()); },
       {chatgpt_dir()},
       {}},
      {"each entry is a link to a file outside",
       [&] {
         fs::create_directories(chatgpt_dir());
         for (const char* name : {"profile.json", "host.json"}) {
           fs::create_symlink(outside / name, chatgpt_dir() / name);
         }
       },
       {},
       {chatgpt_dir() / "profile.json", chatgpt_dir() / "host.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(outside);
    fs::remove_all(chatgpt_dir());
    write_text(outside / "profile.json", "{}");
    write_text(outside / "host.json", "{}");
    write_text(outside / "openai-key.json", R"({"api_key":"sk-outside"})");
    c.lay_out();

    migrate_legacy_key(chatgpt_dir(), keys_path());
    delete_legacy_files(chatgpt_dir());

    for (const char* name : {"profile.json", "host.json", "openai-key.json"}) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(outside / name))) << name;
    }
    for (const fs::path& link : c.links_kept) EXPECT_TRUE(fs::is_symlink(link)) << link;
    for (const fs::path& link : c.links_gone) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << link;
    }
    EXPECT_FALSE(fs::exists(keys_path()));
  }
}

TEST_F(KeyStoreTest, AStoreThatIsAFifoIsUnreadableAtOnce) {
  ASSERT_TRUE(test::make_fifo(keys_path()));
  std::expected<void, std::string> stored;
  ASSERT_TRUE(test::returns_within(std::chrono::seconds(5), {keys_path()}, [&] {
    EXPECT_EQ(read_json_map(keys_path()), KeyMap{});
    ::testing::internal::CaptureStderr();
    stored = store_key(keys_path(), "openai", "sk-1");
    ::testing::internal::GetCapturedStderr();
  }));
  // Not a store to replace blindly.
  EXPECT_EQ(stored, std::unexpected(std::string("Couldn't save your key.")));
}

}  // namespace
}  // namespace quorvane::ai
