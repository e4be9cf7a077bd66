/*
 * Checks that the account file is reached only through its own path. Removing it through a folder
 * that is a directory link must leave the target file alone. A link in the file's place reads as
 * no account. A FIFO there must let load_saved_account return within five seconds instead of
 * blocking.
 */
#include "account/saved.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/support/test_files.h"

namespace quorvane::account {
namespace {

namespace fs = std::filesystem;

// The smallest record load_saved_account accepts for the fixture's site.
constexpr std::string_view SIGNED_IN =
    R"({"token":"t","email":"e","savedAt":1,"site":"https://quorvane.app"})";

class SavedAccountFile : public ::testing::Test {
 protected:
  void use_folder(const fs::path& folder) {
    account_.account_path = folder / "account.json";
    account_.site_base_url = "https://quorvane.app";
  }

  test::TempDir tmp_;
  const fs::path outside_ = tmp_.path() / "outside";
  Account account_;
};

TEST_F(SavedAccountFile, RemovalNeverGoesThroughALinkedFolder) {
  test::write_text(outside_ / "account.json", SIGNED_IN);
  fs::create_directory_symlink(outside_, tmp_.path() / "data");
  remove_saved_account(tmp_.path() / "data" / "account.json");
  EXPECT_EQ(test::read_text(outside_ / "account.json"), SIGNED_IN);
}

// The account file is ours: a link in its place is not followed, and a FIFO is refused at once.
TEST_F(SavedAccountFile, ALinkOrAFifoInItsPlaceIsNoAccount) {
  test::write_text(outside_ / "account.json", SIGNED_IN);
  use_folder(tmp_.path() / "linked");
  fs::create_directories(tmp_.path() / "linked");
  fs::create_symlink(outside_ / "account.json", account_.account_path);
  EXPECT_FALSE(load_saved_account(account_).has_value());

  use_folder(tmp_.path() / "fifo");
  ASSERT_TRUE(test::make_fifo(account_.account_path));
  ASSERT_TRUE(test::returns_within(std::chrono::seconds(5), {account_.account_path}, [&] {
    EXPECT_FALSE(load_saved_account(account_).has_value());
  }));

  // Pointed at the real folder, the same file loads, so it was the link, not the content, that was
  // refused above.
  use_folder(outside_);
  EXPECT_TRUE(load_saved_account(account_).has_value());  // the same file, read where it is
}

}  // namespace
}  // namespace quorvane::account
