/*
 * Changes one ledger in steps and, after each step, compares the text made through the cache with
 * a fresh `ledger_text(l)`. Each change to `sent` is told to the cache the way a delivery run
 * tells it, or not told at all. The first call fills the cache, and every later call must give the
 * same bytes, whatever mix of told and untold changes came before it.
 */
#include "sightings/ledger_cache.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/value.h"
#include "sightings/ledger.h"

namespace quorvane::sightings {
namespace {

using base::Value;

constexpr const char* S = "install:quorvane:id";
constexpr const char* T = "install:zelvik:id";

// One ledger changed step by step, each change told to the cache as a run tells it; after every
// step the cached text must be the fresh one.
TEST(LedgerTextCache, EveryToldChangeShowsInTheNextText) {
  SightingsLedger l;
  l.secret = std::string(32, 'a');
  // Twenty-five records, k10, k12 and so on up to k58, so that later inserts can land before,
  // between and after kept records.
  for (int i = 10; i < 60; i += 2) l.sent[S]["k" + std::to_string(i)] = Value("v");
  l.sent[T]["only"] = Value(1);
  LedgerTextCache cache;
  // The first text through an empty cache makes every stream afresh.
  ASSERT_EQ(ledger_text(l, cache), ledger_text(l));

  struct Step {
    const char* name;
    std::function<void(SightingsLedger&, LedgerTextCache&)> change;
  } steps[] = {
      {"insert in the middle, at the front and at the end",
       [](SightingsLedger& l, LedgerTextCache& c) {
         // In string order "k0" sorts before "k10" and "k99" after "k58", so these land at the
         // front and the end, while k11 and k33 land between kept records.
         for (const char* k : {"k11", "k0", "k99", "k33"}) {
           l.sent[S][k] = Value(k);
           c.sent_changed(S, k);
         }
       }},
      {"replace a value without changing the count",
       [](SightingsLedger& l, LedgerTextCache& c) {
         l.sent[S]["k20"] = Value(base::Map{{"a", Value(1.5)}});
         c.sent_changed(S, "k20");
       }},
      {"erase the first and the last",
       [](SightingsLedger& l, LedgerTextCache& c) {
         // Both erasures are told only after they happen, and in the reverse order; the next text
         // must still drop both records.
         l.sent[S].erase("k0");
         l.sent[S].erase("k99");
         c.sent_changed(S, "k99");
         c.sent_changed(S, "k0");
       }},
      {"the same record told twice, and one that is nowhere",
       [](SightingsLedger& l, LedgerTextCache& c) {
         l.sent[S]["k40"] = Value(40);
         // The same record told twice and a record held by no stream must both leave the text
         // equal to the fresh one.
         c.sent_changed(S, "k40");
         c.sent_changed(S, "k40");
         c.sent_changed(S, "absent");
       }},
      {"keys that need escapes, and keys above 0x7f",
       [](SightingsLedger& l, LedgerTextCache& c) {
         for (const char* k : {"q\"uote", "tab\t", "\xc3\xa9t\xc3\xa9", "back\\slash"}) {
           l.sent[S][k] = Value("x\ny");
           c.sent_changed(S, k);
         }
       }},
      {"a new stream",
       [](SightingsLedger& l, LedgerTextCache&) { l.sent["install:new"]["a"] = Value(true); }},
      {"a stream renamed",
       [](SightingsLedger& l, LedgerTextCache& c) {
         // The extracted node keeps its checkpoints under the new name, and a fresh stream is then
         // made under the old name T, so both names are told as whole streams.
         auto node = l.sent.extract(T);
         node.key() = "install:zelvik:renamed";
         l.sent.insert(std::move(node));
         l.sent[T]["other"] = Value(2);
         c.sent_stream_changed(T);
         c.sent_stream_changed("install:zelvik:renamed");
       }},
      {"an untold insert still shows in the count",
       [](SightingsLedger& l, LedgerTextCache&) { l.sent[S]["k77"] = Value(77); }},
      {"a stream emptied",
       [](SightingsLedger& l, LedgerTextCache& c) {
         // Each key is told while the stream still holds it, and only then is the stream cleared.
         for (const auto& [key, value] : l.sent[T]) c.sent_changed(T, key);
         l.sent[T].clear();
       }},
      {"everything else changes freely",
       [](SightingsLedger& l, LedgerTextCache&) {
         // Everything but `sent` is written fresh at every save, so these changes are not told.
         l.known["1:enUS"].keys = {"a", "b"};
         l.delivery["d"].rejected[S]["k12"] = Value("f");
         l.wanted = {1, 2};
       }},
  };
  for (const Step& step : steps) {
    step.change(l, cache);
    // On a mismatch, the step's name is printed.
    EXPECT_EQ(ledger_text(l, cache), ledger_text(l)) << step.name;
  }
  // A save with nothing changed writes the same again.
  EXPECT_EQ(ledger_text(l, cache), ledger_text(l));
}

}  // namespace
}  // namespace quorvane::sightings
