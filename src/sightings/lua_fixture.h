#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/value.h"
#include "luasv/luasv.h"

namespace quorvane::sightings::test {

// The value of `X` in the saved-variables text "X = <lua>", as the game's files give it.
inline base::Value lua(std::string_view lua_text) {
  auto doc = luasv::parse_saved_variables("X = " + std::string(lua_text));
  EXPECT_TRUE(doc) << (doc ? "" : doc.error());
  if (!doc) return base::Value();
  const base::Value* x = doc->find("X");
  return x != nullptr ? *x : base::Value();
}

}  // namespace quorvane::sightings::test
