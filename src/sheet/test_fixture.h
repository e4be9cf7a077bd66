#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/value.h"
#include "luasv/luasv.h"
#include "runtime/clock.h"
#include "tests/support/test_files.h"
#include "wow/addon_db.h"

namespace quorvane::sheet::testing {

// A value written as a Lua table literal, the way the add-on saves it.
inline base::Value lua(std::string_view literal) {
  auto doc = luasv::parse_saved_variables("x = " + std::string(literal));
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error()) << " in " << literal;
  if (!doc) return {};
  const base::Value* x = doc->find("x");
  return x == nullptr ? base::Value() : *x;
}

inline wow::SharedDb shared(base::Value v) {
  return std::make_shared<const base::Value>(std::move(v));
}

// A game folder in a temporary folder, removed with the fixture.
class GameFolder {
 public:
  const std::filesystem::path& path() const { return dir_.path(); }

  void write(const std::filesystem::path& relative, std::string_view content) const {
    test::write_text(dir_.path() / relative, content);
  }
  // WTF/Account/<account>/SavedVariables/Zelvik.lua
  void write_saved(std::string_view account, std::string_view lua_text) const {
    write(std::filesystem::path("WTF/Account") / account / "SavedVariables/Zelvik.lua", lua_text);
  }
  void install_addon(std::string_view toc = "## Version: 1.4.2\n") const {
    write("Interface/AddOns/Zelvik/Zelvik.toc", toc);
  }

 private:
  test::TempDir dir_;
};

// A cache that writes no snapshots.
struct CacheFixture {
  runtime::ManualClock clock{1'700'000'000};
  wow::AddonDbCache cache{std::nullopt, clock};
};

}  // namespace quorvane::sheet::testing
