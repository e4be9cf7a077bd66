/*
 * Tests delivery_status, compute_sightings_sync_status and sync_status_value against real files in
 * a temporary folder. The fixture writes a game save with a chosen modification time and a ledger
 * "sightings-sent.json" whose single state uses the same install-key-plus-account key that
 * delivery_status builds, then calls the functions with SyncStatusInputs. Each test checks one of
 * three things: the status word that the order of checks in compute_sightings_sync_status picks,
 * the two times, or that a missing, malformed or odd ledger gives nothing or "retry" without the
 * file being changed or created.
 */
#include "sightings/delivery/delivery_status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"
#include "sightings/install_key.h"
#include "tests/support/test_files.h"

namespace quorvane::sightings {
namespace {

namespace fs = std::filesystem;

// The account key placed after the install key in every ledger state these tests write.
const std::string ACCOUNT = std::string(32, 'c');
// Written as the save file's modification time; tests expect exactly this value back as
// last_game_save.
constexpr std::uint64_t SAVED_AT = 1'760'000'000;

class DeliveryStatusTest : public ::testing::Test {
 protected:
  // The game has saved: one account's collector data, last written at SAVED_AT.
  void game_saves() {
    // The collector's saved data under the game folder; cases that call game_saves expect
    // last_game_save filled, so the fingerprint must find this file.
    const fs::path file = game_ / "WTF" / "Account" / "ACC" / "SavedVariables" / "WowQuorvane.lua";
    test::write_text(file, "WowQuorvaneDB = {}\n");
    // Sets the time explicitly, converting SAVED_AT through sys_seconds to the file clock, so the
    // expected save time is known.
    fs::last_write_time(file, fs::file_time_type::clock::from_sys(
                                  std::chrono::sys_seconds(std::chrono::seconds(SAVED_AT))));
  }

  // Built the same way delivery_status builds its key, from the folder text or none, then "/" and
  // the account, so the stored state is the one looked up.
  std::string delivery_key(const std::optional<fs::path>& game) const {
    std::optional<std::string> folder;
    if (game) folder = game->native();
    return install_key(folder) + "/" + ACCOUNT;
  }

  // A ledger holding this player's delivery state with these members.
  void store_state(std::string_view members, const std::optional<fs::path>& game) {
    // `members` goes in unchecked, so a case can leave out status, set last_accepted to null or
    // add other members.
    test::write_text(archive_ / "sightings-sent.json",
                     R"({"secret":"0123456789abcdef0123456789abcdef","delivery":{")" +
                         delivery_key(game) + R"(":{)" + std::string(members) + "}}}");
  }
  void store_state(std::string_view members) { store_state(members, game_); }

  // Sharing on, signed in, not busy and an account key present: the path on which the ledger is
  // read.
  SyncStatusInputs inputs() const {
    return SyncStatusInputs{archive_, game_, ACCOUNT, true, true, false};
  }

  test::TempDir tmp_;
  const fs::path archive_ = tmp_.path() / "archive";
  const fs::path game_ = tmp_.path() / "World of Warcraft" / "_retail_";
};

// Walks the branch order. For example, in "saved, busy over retry" the save fills last_game_save,
// so "waiting" is skipped and busy gives "pending" before the stored "retry" is used. In "no save,
// retry", "retry" is not one of the nothing-to-send words, so the stored word comes back.
TEST_F(DeliveryStatusTest, EveryStatusWord) {
  struct Case {
    const char* name;
    bool sharing, signed_in, busy, saved;
    const char* stored;  // the state's members, or nullptr for no ledger
    std::string status;
  };
  const Case cases[] = {
      {"sharing off", false, true, false, true, R"("status":"retry")", "off"},
      {"sharing off, signed out", false, false, true, false, nullptr, "off"},
      {"signed out", true, false, false, true, R"("status":"idle")", "signedOut"},
      {"fresh installation", true, true, false, false, nullptr, "waiting"},
      {"no save, idle", true, true, false, false, R"("status":"idle")", "waiting"},
      {"no save, discoveries", true, true, false, false, R"("status":"discoveries")", "waiting"},
      {"no save, no word", true, true, false, false, R"("last_accepted":null)", "waiting"},
      {"no save, busy", true, true, true, false, nullptr, "waiting"},
      {"no save, retry", true, true, false, false, R"("status":"retry")", "retry"},
      {"saved, no ledger", true, true, false, true, nullptr, "pending"},
      {"saved, no state word", true, true, false, true, R"("first_drop":true)", "pending"},
      {"saved, busy over retry", true, true, true, true, R"("status":"retry")", "pending"},
      {"saved, discoveries", true, true, false, true, R"("status":"discoveries")", "discoveries"},
      {"saved, idle", true, true, false, true, R"("status":"idle")", "idle"},
      {"saved, rejected", true, true, false, true, R"("status":"rejected")", "rejected"},
      {"saved, update", true, true, false, true, R"("status":"update")", "update"},
      {"saved, paused", true, true, false, true, R"("status":"paused")", "paused"},
      {"saved, ready", true, true, false, true, R"("status":"ready")", "ready"},
      {"saved, stored signedOut", true, true, false, true, R"("status":"signedOut")", "signedOut"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder, so no save or ledger from an earlier case carries
    // over.
    fs::remove_all(tmp_.path());
    fs::create_directories(tmp_.path());
    if (c.saved) game_saves();
    if (c.stored != nullptr) store_state(c.stored);
    SyncStatusInputs in = inputs();
    in.sharing = c.sharing;
    in.signed_in = c.signed_in;
    in.busy = c.busy;
    // A signed-out player has no account key; the ledger is then not read at all.
    if (!c.signed_in) in.account_key.reset();
    EXPECT_EQ(compute_sightings_sync_status(in).status, c.status);
  }
}

// The ledger read depends only on the account key and signed_in, so with sharing off both times
// are still filled before "off" is picked.
TEST_F(DeliveryStatusTest, SharingOffStillFillsBothTimes) {
  game_saves();
  store_state(R"("last_accepted":1761000000,"status":"idle")");
  SyncStatusInputs in = inputs();
  in.sharing = false;
  EXPECT_EQ(compute_sightings_sync_status(in), (SyncStatus{SAVED_AT, 1'761'000'000, "off"}));
}

// With signed_in false the ledger is skipped, so the stored 1761000000 never reaches
// last_accepted_upload, while the save time still does.
TEST_F(DeliveryStatusTest, SignedOutHasNoAcceptedTime) {
  game_saves();
  store_state(R"("last_accepted":1761000000,"status":"idle")");
  SyncStatusInputs in = inputs();
  in.signed_in = false;
  EXPECT_EQ(compute_sightings_sync_status(in), (SyncStatus{SAVED_AT, std::nullopt, "signedOut"}));
}

// With no game folder, install_key gets an empty optional and the state stored under that key is
// found; no fingerprint is taken, so last_game_save stays empty.
TEST_F(DeliveryStatusTest, WithoutAGameFolderTheStateOfTheEmptyFolderTextIsRead) {
  store_state(R"("last_accepted":5,"status":"retry")", std::nullopt);
  SyncStatusInputs in = inputs();
  in.game.reset();
  EXPECT_EQ(compute_sightings_sync_status(in), (SyncStatus{std::nullopt, 5, "retry"}));
  // Another folder's state is not this one's.
  EXPECT_EQ(delivery_status(archive_, game_, ACCOUNT), DeliveryStatus{});
}

// Four malformed texts, from cut-off JSON to a repeated member, must each give "retry" with no
// time, both directly and through the sync status.
TEST_F(DeliveryStatusTest, ADamagedLedgerIsRetryWithoutATime) {
  game_saves();
  for (const char* text : {"{\"delivery\":", R"({"delivery":{"x":1}})", R"({"sent":[]})",
                           R"({"secret":"a","secret":"b"})"}) {
    SCOPED_TRACE(text);
    test::write_text(archive_ / "sightings-sent.json", text);
    EXPECT_EQ(delivery_status(archive_, game_, ACCOUNT), (DeliveryStatus{std::nullopt, "retry"}));
    EXPECT_EQ(compute_sightings_sync_status(inputs()), (SyncStatus{SAVED_AT, std::nullopt, "retry"}));
    // The read must leave the file exactly as written.
    EXPECT_EQ(test::read_text(archive_ / "sightings-sent.json"), text);
  }
}

// Opening a FIFO that has no writer would block, so the call is bounded at two seconds and must
// return "retry".
TEST_F(DeliveryStatusTest, AFifoOrALinkInPlaceOfTheLedgerAnswersRetryAtOnce) {
  const fs::path ledger = archive_ / "sightings-sent.json";
  ASSERT_TRUE(test::make_fifo(ledger));
  std::optional<DeliveryStatus> got;
  EXPECT_TRUE(test::returns_within(std::chrono::seconds(2), {ledger},
                                   [&] { got = delivery_status(archive_, game_, ACCOUNT); }));
  EXPECT_EQ(got, (DeliveryStatus{std::nullopt, "retry"}));

  // A link to a good ledger is not followed: our own folder never holds links.
  fs::remove(ledger);
  store_state(R"("status":"idle")");
  // The good ledger is moved away and replaced by a symlink to it; "retry" shows the link is not
  // followed.
  fs::rename(ledger, archive_ / "elsewhere.json");
  fs::create_symlink(archive_ / "elsewhere.json", ledger);
  EXPECT_EQ(delivery_status(archive_, game_, ACCOUNT), (DeliveryStatus{std::nullopt, "retry"}));
}

// A missing file gives an empty status and the archive folder is not created. An empty secret
// still lets the state be read as "idle", and afterwards the folder holds exactly one entry with
// the text unchanged.
TEST_F(DeliveryStatusTest, NeverWritesTheLedger) {
  // No file: nothing is created, where the loader would make one with a fresh secret.
  EXPECT_EQ(delivery_status(archive_, game_, ACCOUNT), DeliveryStatus{});
  EXPECT_FALSE(fs::exists(archive_));
  // An invalid secret is left for the loader to replace under the run lock.
  const std::string text =
      R"({"secret":"","delivery":{")" + delivery_key(game_) + R"(":{"status":"idle"}}})";
  test::write_text(archive_ / "sightings-sent.json", text);
  EXPECT_EQ(delivery_status(archive_, game_, ACCOUNT), (DeliveryStatus{std::nullopt, "idle"}));
  EXPECT_EQ(test::read_text(archive_ / "sightings-sent.json"), text);
  EXPECT_EQ(std::distance(fs::directory_iterator(archive_), fs::directory_iterator()), 1);
}

// Puts 20 streams of 10,000 records after the state and ends `sent` with "s999", either an empty
// object or, when damaged, a list. The state is found early, so refusing the damaged text shows
// the reader checks the file to its end.
TEST_F(DeliveryStatusTest, ALedgerWithAHugeSentIsReadWhole) {
  // Many streams and records before and after the state, and a damaged record at the very end of
  // `sent`: only a reader that checks all of it refuses the file.
  auto ledger_text = [&](bool damaged_at_end) {
    std::string text = R"({"secret":"0123456789abcdef0123456789abcdef","delivery":{")" +
                       delivery_key(game_) + R"(":{"last_accepted":42,"status":"rejected"}},)";
    text += R"("known":{"1:enUS":[1,["a","b"]]},"sent":{)";
    for (int stream = 0; stream < 20; ++stream) {
      text += "\"s" + std::to_string(100 + stream) + "\":{";
      for (int record = 0; record < 10'000; ++record) {
        text += "\"npc|" + std::to_string(100'000 + record) + R"(":{"d":"0123456789abcdef"},)";
      }
      // Replaces the comma after the last record with the brace that closes the stream.
      text.back() = '}';
      text += ",";
    }
    // Closes `sent`; the returned text adds the brace that closes the whole ledger.
    text += damaged_at_end ? R"("s999":[]})" : R"("s999":{}})";
    return text + "}";
  };
  test::write_text(archive_ / "sightings-sent.json", ledger_text(false));
  EXPECT_EQ(delivery_status(archive_, game_, ACCOUNT), (DeliveryStatus{42, "rejected"}));
  test::write_text(archive_ / "sightings-sent.json", ledger_text(true));
  EXPECT_EQ(delivery_status(archive_, game_, ACCOUNT), (DeliveryStatus{std::nullopt, "retry"}));
}

// Missing times are written as JSON null, and the members keep the order lastGameSave,
// lastAcceptedUpload, status.
TEST(SyncStatusValue, WritesTheThreeMembersWithNulls) {
  EXPECT_EQ(base::to_json(sync_status_value(SyncStatus{std::nullopt, 5, "idle"})),
            R"({"lastGameSave":null,"lastAcceptedUpload":5,"status":"idle"})");
  EXPECT_EQ(base::to_json(sync_status_value(SyncStatus{7, std::nullopt, "waiting"})),
            R"({"lastGameSave":7,"lastAcceptedUpload":null,"status":"waiting"})");
}

}  // namespace
}  // namespace quorvane::sightings
