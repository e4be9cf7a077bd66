// Drives the real harness executable through its line protocol, as a page or a script would.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "harness_run.h"
#include "tests/support/test_files.h"

namespace {

using quorvane::test::Harness;
using quorvane::test::HarnessRun;

using quorvane::test::read_text;
using quorvane::test::write_text;

namespace fs = std::filesystem;
using quorvane::base::Value;

// Six requests go into one run. reply() finds each answer by its `{"id":N,` prefix, so only the
// first output line's position is checked and the replies may come in any order after it.
TEST_F(Harness, StartsShowsTheMainWindowAndAnswersCommands) {
  HarnessRun r = run({
      R"({"id":1,"cmd":"app_info","args":{},"window":"main"})",
      R"({"id":2,"cmd":"get_settings","args":{}})",
      R"({"id":3,"cmd":"open_external","args":{"url":"http://example.org"}})",
      R"({"id":4,"cmd":"set_hotkey","args":{"accelerator":"F9"}})",
      R"({"id":5,"cmd":"wow_teleport","args":{}})",
      R"({"id":6,"cmd":"ai_models","args":{}})",
  });
  // `<< r.err` prints the harness's captured standard error next to any failure, because run()
  // redirects it into err.txt.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_FALSE(r.lines.empty());
  // The first output line is a shell instruction to show the main window, and it comes before
  // every reply.
  EXPECT_EQ(r.lines.front(), R"({"shell":"show","value":"main"})");
  EXPECT_EQ(r.reply(1), R"({"id":1,"ok":{"version":"0.1.17","platform":"linux",)"
                        R"("usageUrl":"https://chatgpt.com/settings/usage"}})");
  EXPECT_EQ(r.reply(2),
            R"({"id":2,"ok":{"hotkey":"CommandOrControl+Shift+Space","wowPath":null,)"
            R"("onboarded":false,"selectedCharacter":null,"aiProvider":null,"models":{},)"
            R"("planNoticeSeen":false,"addons":["quorvane","zelvik","quorvane-search"],)"
            R"("shareSightings":true,"sightingsChoiceSeen":false}})");
  // The http address given here is refused with this message, and the test pins the exact wording.
  EXPECT_EQ(r.reply(3), R"({"id":3,"err":"Only web links can be opened."})");
  // set_hotkey answers with a plain error string, while ai_models (reply 6) answers with an error
  // object whose kind is "unavailable" and whose other fields are null. Both carry the same
  // message.
  EXPECT_EQ(r.reply(4), R"({"id":4,"err":"Quorvane can't do that yet."})");
  // An unknown command name is reported as "not found" inside an ordinary reply. It does not stop
  // the run.
  EXPECT_EQ(r.reply(5), R"({"id":5,"err":"command wow_teleport not found"})");
  EXPECT_EQ(r.reply(6),
            R"({"id":6,"err":{"kind":"unavailable","status":null,"code":null,"param":null,)"
            R"("message":"Quorvane can't do that yet.","requestId":null}})");
  // None of these six requests creates settings.json, get_settings included. The values in reply 2
  // therefore come with no file present.
  EXPECT_FALSE(fs::exists(config() / "settings.json"));
}

// The first patch is applied over the defaults. The second patch repeats a key, so it is refused
// as a whole and changes nothing.
TEST_F(Harness, UpdateSettingsWritesTheExactFileAndAnnouncesIt) {
  HarnessRun r = run({
      R"({"id":1,"cmd":"update_settings","args":{"patch":{"wowPath":"C:\\Games\\WoW","onboarded":true}}})",
      R"({"id":2,"cmd":"update_settings","args":{"patch":{"shareSightings":true,"shareSightings":false}}})",
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string settings =
      R"({"hotkey":"CommandOrControl+Shift+Space","wowPath":"C:\\Games\\WoW","onboarded":true,)"
      R"("selectedCharacter":null,"aiProvider":null,"models":{},"planNoticeSeen":false,)"
      R"("addons":["quorvane","zelvik","quorvane-search"],"shareSightings":true,)"
      R"("sightingsChoiceSeen":false})";
  // The event payload and reply 1 hold the same compact JSON. Keys keep the fixed default order,
  // not the order of the patch.
  EXPECT_TRUE(r.has(R"({"event":"settings-changed","payload":)" + settings + "}"));
  EXPECT_EQ(r.reply(1), R"({"id":1,"ok":)" + settings + "}");
  // A duplicate key inside the patch is an error; the last value does not win. That is why
  // shareSightings stays true in the expected file.
  EXPECT_EQ(r.reply(2),
            R"({"id":2,"err":"invalid args `patch` for command `update_settings`: duplicate )"
            R"(field `shareSightings`"})");
  // The file is compared byte for byte. It is pretty-printed with two-space indentation and no
  // trailing newline, and its backslashes are doubled because the file holds JSON escapes.
  EXPECT_EQ(read_text(config() / "settings.json"),
            "{\n"
            "  \"hotkey\": \"CommandOrControl+Shift+Space\",\n"
            "  \"wowPath\": \"C:\\\\Games\\\\WoW\",\n"
            "  \"onboarded\": true,\n"
            "  \"selectedCharacter\": null,\n"
            "  \"aiProvider\": null,\n"
            "  \"models\": {},\n"
            "  \"planNoticeSeen\": false,\n"
            "  \"addons\": [\n"
            "    \"quorvane\",\n"
            "    \"zelvik\",\n"
            "    \"quorvane-search\"\n"
            "  ],\n"
            "  \"shareSightings\": true,\n"
            "  \"sightingsChoiceSeen\": false\n"
            "}");
}

// Start-up, before request 1 is answered, moves the old key into ai-keys.json under "openai" and
// deletes the three files under chatgpt. It also replaces aiMode "apikey" with aiProvider "openai"
// and keeps the other settings, such as the F9 hotkey.
TEST_F(Harness, StartUpMigratesTheLegacyKeyAndTheLegacyMode) {
  write_text(data() / "chatgpt" / "openai-key.json", R"({"api_key": "sk-legacy-1234"})");
  write_text(data() / "chatgpt" / "profile.json", "{}");
  write_text(data() / "chatgpt" / "host.json", "{}");
  write_text(config() / "settings.json", R"({"aiMode": "apikey", "hotkey": "F9"})");
  HarnessRun r = run({R"({"id":1,"cmd":"ai_status","args":{}})"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_text(data() / "ai-keys.json"), "{\n  \"openai\": \"sk-legacy-1234\"\n}");
  EXPECT_FALSE(fs::exists(data() / "chatgpt" / "openai-key.json"));
  EXPECT_FALSE(fs::exists(data() / "chatgpt" / "profile.json"));
  EXPECT_FALSE(fs::exists(data() / "chatgpt" / "host.json"));
  const std::string settings = read_text(config() / "settings.json");
  EXPECT_EQ(settings.find("aiMode"), std::string::npos);
  EXPECT_NE(settings.find("\"aiProvider\": \"openai\""), std::string::npos);
  EXPECT_NE(settings.find("\"hotkey\": \"F9\""), std::string::npos);
  // The status reply shows a key only as an ellipsis plus its last four characters ("…1234" for
  // "sk-legacy-1234"). provider is null and ready is false.
  EXPECT_EQ(r.reply(1),
            R"({"id":1,"ok":{"provider":null,"ready":false,"chatgpt":{"connected":false,)"
            R"("email":null,"name":null,"sharing":false},"keys":{"openai":"…1234"}}})");
  // The data folder holds keys: it is private to the user.
  EXPECT_EQ(fs::status(data()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// With no aiMode present, start-up leaves the file exactly as written, with no reformatting and no
// defaults added.
TEST_F(Harness, SettingsWithoutTheLegacyModeAreNotRewritten) {
  write_text(config() / "settings.json", R"({"hotkey": "F9"})");
  HarnessRun r = run({R"({"id":1,"cmd":"get_settings","args":{}})"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(read_text(config() / "settings.json"), R"({"hotkey": "F9"})");
  // The reply's addons list is ["zelvik"], not the three-item list that the first test gets when
  // no file exists.
  EXPECT_NE(r.reply(1).find(R"("addons":["zelvik"])"), std::string::npos);
}

// The tray quit makes the harness announce exit value 0. Input after it is not handled.
TEST_F(Harness, QuitFromTheTrayExitsWithZero) {
  HarnessRun r = run({
      R"({"tray":"open"})",
      R"({"tray":"quit"})",
      R"({"id":1,"cmd":"get_settings","args":{}})",
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.has(R"({"shell":"exit","value":0})"));
  // reply() returns the empty string when no line has the prefix, so this checks that request 1
  // was never answered.
  EXPECT_EQ(r.reply(1), "");  // nothing runs after Quit
}

// The unparsable line must not end the run. Request 7 has no args field at all and still gets an
// ok reply.
TEST_F(Harness, MalformedLinesAreAnsweredNotFatal) {
  HarnessRun r = run({"not json", R"({"id":7,"cmd":"get_settings"})"});
  EXPECT_EQ(r.exit_code, 0);
  // At least two lines must come out.
  EXPECT_TRUE(r.lines.size() >= 2);
  EXPECT_NE(r.reply(7).find("\"ok\""), std::string::npos);
}

}  // namespace
