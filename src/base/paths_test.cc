/*
 * Tests the folder lookups against chosen environments and checks that preparing the temporary
 * fallback gives a 0700 folder and refuses a link. The fixture saves and clears HOME, the XDG
 * variables and TMPDIR before each test and restores them afterwards, so a test's own settings
 * never leak into the process.
 */
#include "base/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::base {
namespace {

namespace fs = std::filesystem;

// TearDown matches saved_ to these names by index, so the two must keep the same order.
constexpr const char* VARIABLES[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "TMPDIR"};

// Gives each test a clean set of the variables the folder lookups read, and puts them back.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : VARIABLES) {
      const char* value = std::getenv(name);
      // A missing variable is saved as nullopt, so TearDown unsets it rather than setting it to an
      // empty value.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
      ::unsetenv(name);
    }
  }
  void TearDown() override {
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        ::setenv(VARIABLES[i], saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(VARIABLES[i]);
      }
    }
  }

  std::vector<std::optional<std::string>> saved_;
};

TEST_F(PathsTest, FoldersFollowTheEnvironment) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    fs::path data;
    std::optional<fs::path> config;
  };
  const std::vector<Case> cases = {
      {"xdg variables",
       {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/x/data"}, {"XDG_CONFIG_HOME", "/x/config"}},
       "/x/data/com.zelvik.desktop",
       "/x/config/com.zelvik.desktop"},
      {"only home",
       {{"HOME", "/home/u"}},
       "/home/u/.local/share/com.zelvik.desktop",
       "/home/u/.config/com.zelvik.desktop"},
      {"empty and relative xdg values are ignored",
       {{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", "relative/config"}},
       "/home/u/.local/share/com.zelvik.desktop",
       "/home/u/.config/com.zelvik.desktop"},
      {"nothing", {}, "/tmp/zelvik", std::nullopt},
      {"nothing but TMPDIR", {{"TMPDIR", "/var/tmp/u"}}, "/var/tmp/u/zelvik", std::nullopt},
      {"empty home", {{"HOME", ""}}, "/tmp/zelvik", std::nullopt},
      {"xdg data without home",
       {{"XDG_DATA_HOME", "/x/data"}},
       "/x/data/com.zelvik.desktop",
       std::nullopt},
  };
  for (const Case& c : cases) {
    // SetUp runs once per test, not once per case, so each case clears every variable before
    // setting its own.
    for (const char* name : VARIABLES) ::unsetenv(name);
    for (const auto& [name, value] : c.env) ::setenv(name, value, 1);
    EXPECT_EQ(data_dir(), c.data) << c.name;
    EXPECT_EQ(config_dir(), c.config) << c.name;
    const auto settings = settings_path();
    if (c.config) {
      EXPECT_EQ(settings, *c.config / "settings.json") << c.name;
    } else {
      EXPECT_EQ(settings, std::nullopt) << c.name;
    }
  }
}

TEST_F(PathsTest, PrepareDataDirMakesTheFallbackPrivate) {
  // Runs after SetUp has cleared TMPDIR; the folder made here is then named by TMPDIR, so
  // data_dir() falls back into it.
  std::string pattern = (fs::temp_directory_path() / "quorvane-paths-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path temp = pattern;
  // The destructor removes the folder even when a later ASSERT returns early.
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{temp};
  ::setenv("TMPDIR", temp.c_str(), 1);

  const fs::path dir = data_dir();
  EXPECT_EQ(dir, temp / "zelvik");
  const auto prepared = prepare_data_dir(dir);
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  EXPECT_EQ(*prepared, dir);
  struct stat info {};
  ASSERT_EQ(::lstat(dir.c_str(), &info), 0);
  // The mask keeps the setuid, setgid and sticky bits as well as the permissions, so any of them
  // set would also fail.
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // Someone who got there first with a link is refused.
  fs::remove(dir);
  fs::create_directory(temp / "elsewhere");
  fs::create_directory_symlink(temp / "elsewhere", dir);
  EXPECT_FALSE(prepare_data_dir(dir).has_value());
}

}  // namespace
}  // namespace quorvane::base
