/*
 * Table tests for stream_key and build_locale_key. The cases build streams that share the id "abc"
 * and, by default, the client facts in CLIENT.
 */
#include "sightings/stream_key.h"

#include <gtest/gtest.h>

namespace quorvane::sightings {
namespace {

using base::Value;

// All three members are texts, so the default regular key carries all of them: "11305:enUS:pvp".
const Value CLIENT(base::Map{
    {"build", Value("11305")}, {"locale", Value("enUS")}, {"ruleset", Value("pvp")}});

SightingStream stream(std::string source, bool discovery, std::vector<Value> facts,
                      Value client = CLIENT) {
  SightingStream s;
  s.id = "abc";
  s.source = std::move(source);
  s.discovery = discovery;
  s.facts = std::move(facts);
  s.client = std::move(client);
  return s;
}

TEST(StreamKey, Cases) {
  const Value npc(base::Map{{"k", Value("npc")}});
  const Value trophy(base::Map{{"k", Value("trophy_pending")}});
  struct Case {
    SightingStream stream;
    const char* key;
  };
  // Among these cases, a numeric build or a client that is not a table gives empty parts, as in
  // "K:quorvane:abc:::". The source "Quorvane" gets the short form. A trophy fact only counts when
  // it comes first. A bare text fact "trophy_pending" has no "k", so that stream takes the finds
  // form.
  const Case cases[] = {
      {stream("quorvane", false, {npc}), "K:quorvane:abc:11305:enUS:pvp"},
      {stream("quorvane", false, {},
              Value(base::Map{{"build", Value("11305")}, {"locale", Value("enUS")}})),
       "K:quorvane:abc:11305:enUS:"},
      {stream("quorvane", false, {}, Value(base::Map{{"build", Value(11305)}})),
       "K:quorvane:abc:::"},
      {stream("quorvane", false, {}, Value("not facts")), "K:quorvane:abc:::"},
      {stream("zelvik", false, {npc}), "K:zelvik:abc"},
      {stream("Quorvane", false, {npc}), "K:Quorvane:abc"},
      {stream("quorvane", true, {}), "K:quorvane:abc:collector"},
      {stream("zelvik", true, {trophy, npc}), "K:zelvik:abc:collector"},
      {stream("quorvane", true, {npc, trophy}), "K:quorvane:abc:11305:enUS:finds:collector"},
      {stream("quorvane", true, {Value("trophy_pending")}),
       "K:quorvane:abc:11305:enUS:finds:collector"},
  };
  for (const auto& c : cases) EXPECT_EQ(stream_key("K", c.stream), c.key);
}

// The separator is always present: a non-text locale or a null client still gives ":".
TEST(BuildLocaleKey, TextsOnly) {
  EXPECT_EQ(build_locale_key(CLIENT), "11305:enUS");
  EXPECT_EQ(build_locale_key(Value(base::Map{{"locale", Value(5)}})), ":");
  EXPECT_EQ(build_locale_key(Value()), ":");
}

}  // namespace
}  // namespace quorvane::sightings
