/*
 * Drives commands by name through the fixture's call helper and checks each reply together with
 * what the command leaves behind: the settings file, the announced events, the key store, opened
 * links and the wake-up flags. Each test calls start() in SetUp, but the cases inside one test
 * share that app, which is why some loops reset flags that earlier cases set. Argument errors are
 * compared as the exact texts check_arguments builds. Switched-off assistant commands are compared
 * either to the shared refusal sentence or to the structured unavailable error.
 */
#include "app/commands.h"

#include <gtest/gtest.h>

#include "app/test_fixture.h"

namespace quorvane::app {
namespace {

using base::to_json;
using testing::AppFixture;
using testing::read_text;
using testing::write_text;

// The refusal is kept as JSON text with its quotes, because the cases compare to_json of the reply
// value against it.
constexpr const char* SWITCHED_OFF = "\"Quorvane can't do that yet.\"";

class Commands : public AppFixture {
 protected:
  // Every test starts the app first, so commands can be called straight away.
  void SetUp() override { start(); }
};

// Name lookup is exact string equality: a different case, a trailing space or a name that is not
// in the table all answer "not handled" rather than a command's reply.
TEST_F(Commands, NamesMatchExactly) {
  for (const char* name : {"get_Settings", "get_settings ", "GET_SETTINGS", "wow_teleport"}) {
    EXPECT_EQ(call(name).value, base::Value("not handled")) << name;
  }
  EXPECT_TRUE(call("get_settings").ok);
}

// Before any save, reading settings answers the defaults, and the settings file must still be
// absent afterwards, so a read never creates it.
TEST_F(Commands, GetSettingsOnAFreshInstallAnswersTheDefaultsAndWritesNothing) {
  Reply r = call("get_settings");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(to_json(r.value), settings_to_json(default_settings()));
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

// A single patch must show up in the same form in the reply, in the file text and in exactly one
// settings-changed event, and the live state must report the new game folder.
TEST_F(Commands, UpdateSettingsSavesAppliesAndAnnounces) {
  Reply r = call("update_settings", R"({"patch": {"wowPath": "/games/wow"}})");
  ASSERT_TRUE(r.ok) << to_json(r.value);
  Settings expected = default_settings();
  expected.wow_path = "/games/wow";
  EXPECT_EQ(to_json(r.value), settings_to_json(expected));
  EXPECT_EQ(read_text(settings_file()), settings_to_file_text(expected));
  auto announced = events("settings-changed");
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0],
            R"({"event":"settings-changed","payload":)" + settings_to_json(expected) + "}");
  EXPECT_EQ(app_->state->settings.game_folder(), "/games/wow");
}

// Which wake-ups fire depends on the keys the patch held. Selection or notice keys, or an empty
// patch, wake nothing. Onboarding or sharing wakes only the collector. Any wowPath, even null,
// wakes the collector and the uploads and also sets addons_changed.
TEST_F(Commands, UpdateSettingsWakesByWhatThePatchHeld) {
  struct Case {
    const char* patch;
    bool collector;
    bool uploads;
  };
  const Case cases[] = {
      {R"({"selectedCharacter": "Thrall"})", false, false},
      {R"({"planNoticeSeen": true})", false, false},
      {R"({})", false, false},
      {R"({"onboarded": true})", true, false},
      {R"({"shareSightings": false})", true, false},
      {R"({"wowPath": null})", true, true},
      {R"({"wowPath": "/w"})", true, true},
  };
  for (const auto& c : cases) {
    auto& kick = *app_->kick;
    // The kick flags persist across cases on the shared app. Without this reset, a case that
    // should wake nothing would still see a flag set by an earlier case.
    kick.addons_changed.clear();
    // Consume wake-ups stored by earlier cases.
    for (auto* n : {&kick.notify_collector, &kick.notify_uploads}) {
      if (n->has_pending()) runtime_->run_sync(n->wait());
    }
    Reply r = call("update_settings", std::string(R"({"patch": )") + c.patch + "}");
    ASSERT_TRUE(r.ok) << c.patch;
    EXPECT_EQ(kick.notify_collector.has_pending(), c.collector) << c.patch;
    EXPECT_EQ(kick.notify_uploads.has_pending(), c.uploads) << c.patch;
    // addons_changed follows the uploads column: it is set exactly when the patch held wowPath.
    EXPECT_EQ(kick.addons_changed.take(), c.uploads) << c.patch;
  }
}

// A failed save must stop everything that would follow it. The reply is the save error sentence,
// the live game folder stays unset, and no event, collector wake-up or addons_changed flag is
// produced.
TEST_F(Commands, UpdateSettingsWhoseSaveFailsChangesNothing) {
  std::filesystem::create_directories(settings_file());  // a folder stands where the file goes
  Reply r = call("update_settings", R"({"patch": {"wowPath": "/w"}})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(to_json(r.value), "\"Couldn't save your settings.\"");
  EXPECT_EQ(app_->state->settings.game_folder(), std::nullopt);
  EXPECT_TRUE(events("settings-changed").empty());
  EXPECT_FALSE(app_->kick->notify_collector.has_pending());
  EXPECT_FALSE(app_->kick->addons_changed.get());
}

// Each case is refused by the dispatcher's argument check before any body runs, and the absent
// settings file afterwards shows that no body got as far as a save. The first case shows patch is
// required, so a null patch reaches the type check instead of being skipped. A channel must be a
// map with only the key channel, holding a whole number from 1 to 2^53 - 1. So an id key, zero,
// -3, 1.5, "1", 2^53 itself, an extra key and a bare number all fail the same way.
TEST_F(Commands, MalformedArgumentsAreRefusedBeforeTheBodyRuns) {
  struct Case {
    const char* command;
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {"update_settings", R"({})",
       "invalid args `patch` for command `update_settings`: missing required key `patch`"},
      {"update_settings", R"({"patch": {"wowPath": 3}})",
       "invalid args `patch` for command `update_settings`: invalid type for `wowPath`, expected "
       "a string or null"},
      {"update_settings", R"({"patch": {"shareSightings": true, "shareSightings": false}})",
       "invalid args `patch` for command `update_settings`: duplicate field `shareSightings`"},
      {"update_settings", R"({"patch": null})",
       "invalid args `patch` for command `update_settings`: invalid type: expected a settings "
       "patch object"},
      {"open_external", R"({"url": 5})",
       "invalid args `url` for command `open_external`: expected a string"},
      {"set_hotkey", R"({})",
       "invalid args `accelerator` for command `set_hotkey`: missing required key `accelerator`"},
      {"ai_stream", R"({"requestId": "r1", "body": {}})",
       "invalid args `onEvent` for command `ai_stream`: missing required key `onEvent`"},
      {"ai_stream", R"({"requestId": "r1", "body": {}, "onEvent": {"id": 1}})",
       "invalid args `onEvent` for command `ai_stream`: expected a channel"},
      {"ai_stream", R"({"requestId": "r1", "body": {}, "onEvent": {"channel": 0}})",
       "invalid args `onEvent` for command `ai_stream`: expected a channel"},
      {"ai_stream", R"({"requestId": "r1", "body": {}, "onEvent": {"channel": -3}})",
       "invalid args `onEvent` for command `ai_stream`: expected a channel"},
      {"ai_stream", R"({"requestId": "r1", "body": {}, "onEvent": {"channel": 1.5}})",
       "invalid args `onEvent` for command `ai_stream`: expected a channel"},
      {"ai_stream", R"({"requestId": "r1", "body": {}, "onEvent": {"channel": "1"}})",
       "invalid args `onEvent` for command `ai_stream`: expected a channel"},
      {"ai_stream", R"({"requestId": "r1", "body": {}, "onEvent": {"channel": 9007199254740992}})",
       "invalid args `onEvent` for command `ai_stream`: expected a channel"},
      {"ai_stream", R"({"requestId": "r1", "body": {}, "onEvent": {"channel": 1, "x": 1}})",
       "invalid args `onEvent` for command `ai_stream`: expected a channel"},
      {"ai_stream", R"({"requestId": "r1", "body": {}, "onEvent": 1})",
       "invalid args `onEvent` for command `ai_stream`: expected a channel"},
  };
  for (const auto& c : cases) {
    Reply r = call(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command << " " << c.args;
    EXPECT_EQ(r.value, base::Value(c.error)) << c.command << " " << c.args;
  }
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(Commands, OpenExternalOpensOnlyWebLinksAndAnswersTheOpenersFailure) {
  struct Case {
    const char* url;
    bool opened;
  };
  const Case cases[] = {
      {"https://", true},
      {"https://example.org/page?x=1", true},
      {"http://example.org", false},
      {"mailto:someone@example.org", false},
      {"HTTPS://EXAMPLE.ORG", false},
      {"https:/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    Reply r = call("open_external", to_json(base::Value(base::Map{{"url", base::Value(c.url)}})));
    if (c.opened) {
      EXPECT_TRUE(r.ok) << c.url;
      EXPECT_EQ(shell_->opened_links().back(), c.url);
    } else {
      EXPECT_EQ(r.value, base::Value("Only web links can be opened.")) << c.url;
    }
  }
  EXPECT_EQ(shell_->opened_links().size(), 2u);

  // A web link the desktop cannot open answers the opener's own text.
  shell_->fail_open_link("no browser is registered");
  Reply r = call("open_external", R"({"url": "https://example.org"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, base::Value("no browser is registered"));
  // The failing call added nothing to the opened list.
  EXPECT_EQ(shell_->opened_links().size(), 2u);
}

// The exact JSON is fixed, so the field names and their order are part of the reply.
TEST_F(Commands, AppInfoNamesTheVersionAndThisPlatform) {
  Reply r = call("app_info");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(
      to_json(r.value),
      R"({"version":"0.1.17","platform":"linux","usageUrl":"https://chatgpt.com/settings/usage"})");
}

// The window is hidden first, so the command has to both show it and focus it.
TEST_F(Commands, ShowMainBringsTheWindowForward) {
  (void)shell_->hide("main");
  EXPECT_TRUE(call("show_main").ok);
  EXPECT_TRUE(shell_->window("main")->visible);
  EXPECT_TRUE(shell_->window("main")->focused);
}

// retry_sync must leave retry_requested set as well as the collector notified. A collector woken
// by the notification then already sees the retry request.
TEST_F(Commands, RetrySyncSetsTheFlagBeforeWaking) {
  EXPECT_TRUE(call("retry_sync").ok);
  EXPECT_TRUE(app_->kick->retry_requested.get());
  EXPECT_TRUE(app_->kick->notify_collector.has_pending());
}

// Switched-off commands fail before doing any work. Most answer the plain sentence, while
// ai_models and ai_stream answer the structured error with the other fields null. The largest
// channel, 2^53 - 1, passes the argument check and reaches the refusing body. The checks after the
// loop show that an empty key, an unknown provider or a sign-in request still wrote no file and
// opened no link.
TEST_F(Commands, SwitchedOffAssistantCommandsRefuseAndTouchNothing) {
  struct Case {
    const char* command;
    const char* args;
    const char* answer;
  };
  const std::string unavailable = R"({"kind":"unavailable","status":null,"code":null,"param":null,)"
                                  R"("message":"Quorvane can't do that yet.","requestId":null})";
  const Case cases[] = {
      {"set_hotkey", R"({"accelerator": "F9"})", SWITCHED_OFF},
      {"use_ai", R"({"provider": "nonsense"})", SWITCHED_OFF},
      {"use_ai", R"({})", SWITCHED_OFF},
      {"save_ai_key", R"({"provider": "openai", "key": ""})", SWITCHED_OFF},
      {"chatgpt_sign_in", R"({"newAccount": true})", SWITCHED_OFF},
      {"chatgpt_sign_out", R"({})", SWITCHED_OFF},
      {"open_usage", R"({})", SWITCHED_OFF},
      {"ask_in_overlay", R"({"question": "Where?", "character": null})", SWITCHED_OFF},
      {"ai_models", R"({"provider": "openai"})", unavailable.c_str()},
      {"ai_stream", R"({"requestId": "r1", "body": {}, "onEvent": {"channel": 1}})",
       unavailable.c_str()},
      {"ai_stream", R"({"requestId": "r1", "body": [], "onEvent": {"channel": 9007199254740991}})",
       unavailable.c_str()},
  };
  for (const auto& c : cases) {
    Reply r = call(c.command, c.args);
    EXPECT_FALSE(r.ok) << c.command;
    EXPECT_EQ(to_json(r.value), c.answer) << c.command;
  }
  EXPECT_FALSE(std::filesystem::exists(settings_file()));
  EXPECT_FALSE(std::filesystem::exists(data() / "ai-keys.json"));
  EXPECT_TRUE(shell_->opened_links().empty());
}

// These commands stay live and answer null on an app with nothing pending.
TEST_F(Commands, LiveAssistantCommandsAnswerNull) {
  for (const char* name : {"suspend_hotkey", "resume_hotkey", "hotkey_error", "show_overlay",
                           "hide_overlay", "take_question", "chatgpt_cancel_sign_in"}) {
    Reply r = call(name);
    EXPECT_TRUE(r.ok) << name;
    EXPECT_TRUE(r.value.is_null()) << name;
  }
  EXPECT_TRUE(call("ai_cancel", R"({"requestId": "r1"})").value.is_null());
}

// The question is placed under question_mutex, as the command's reader expects. take_question
// hands it out once: the first call answers it with a null character, and the second finds nothing
// and answers null.
TEST_F(Commands, TakeQuestionTakesItOut) {
  {
    std::lock_guard lock(app_->state->question_mutex);
    app_->state->pending_question = PendingQuestion{"Where is Thrall?", std::nullopt};
  }
  EXPECT_EQ(to_json(call("take_question").value),
            R"({"question":"Where is Thrall?","character":null})");
  EXPECT_TRUE(call("take_question").value.is_null());
}

// Model names are accepted up to 120 characters: 121 fails, and so does empty text. Spaces are
// refused, whether ASCII, a no-break space or a C1 control, but a non-ASCII letter passes. The
// provider check is case-sensitive and has a sentence of its own.
TEST_F(Commands, SetAiModelChecksTheProviderAndTheModel) {
  struct Case {
    std::string provider;
    std::string model;
    const char* error;  // null when stored
  };
  const std::vector<Case> cases = {
      {"openai", std::string(120, 'a'), nullptr},
      {"openai", std::string(121, 'a'), "Quorvane doesn't know that model."},
      {"openai", "", "Quorvane doesn't know that model."},
      {"openai", "gpt 5", "Quorvane doesn't know that model."},
      {"openai",
       "gpt\xc2\xa0"
       "5",
       "Quorvane doesn't know that model."},                           // no-break space
      {"openai", "gpt\xc2\x85", "Quorvane doesn't know that model."},  // C1 control
      {"OpenAI", "gpt-5", "Quorvane doesn't know that AI."},
      {"anthropic", "claude-\xc3\xa9", nullptr},
  };
  for (const auto& c : cases) {
    base::Map args{{"provider", base::Value(c.provider)}, {"model", base::Value(c.model)}};
    Reply r = call("set_ai_model", to_json(base::Value(std::move(args))));
    if (c.error) {
      EXPECT_EQ(r.value, base::Value(c.error)) << c.model;
    } else {
      ASSERT_TRUE(r.ok) << c.model;
      EXPECT_EQ(to_json(*r.value.get("models")->get(c.provider)), to_json(base::Value(c.model)));
    }
  }
  // Two entries remain, because only the two accepted cases were stored and each named a different
  // provider.
  EXPECT_EQ(app_->state->settings.snapshot().models.size(), 2u);
}

// Removing the key of the selected provider also clears the provider choice. The reply is the AI
// status with each remaining key masked as an ellipsis plus its last four characters, so g-123456
// shows as …3456. After clear_lines, settings-changed and account-changed are each counted once.
TEST_F(Commands, RemoveAiKeyClearsTheSelectedProviderAndAnnounces) {
  write_text(data() / "ai-keys.json", R"({"gemini": "g-123456", "openai": "sk-abcdef"})");
  ASSERT_TRUE(app_->state->settings.change([](Settings& s) { s.ai_provider = "openai"; }));
  clear_lines();
  Reply r = call("remove_ai_key", R"({"provider": "openai"})");
  ASSERT_TRUE(r.ok) << to_json(r.value);
  EXPECT_EQ(to_json(r.value),
            R"({"provider":null,"ready":false,"chatgpt":{"connected":false,"email":null,)"
            R"("name":null,"sharing":false},"keys":{"gemini":"…3456"}})");
  EXPECT_EQ(app_->state->settings.snapshot().ai_provider, std::nullopt);
  EXPECT_EQ(events("settings-changed").size(), 1u);
  EXPECT_EQ(events("account-changed").size(), 1u);
  EXPECT_EQ(call("remove_ai_key", R"({"provider": "claude"})").value,
            base::Value("Quorvane doesn't know that AI."));
}

// The key store change is kept and announced even when clearing the provider choice fails on save.
// The key is gone from the file, account-changed lists only the remaining key, and the reply is
// the save error.
TEST_F(Commands, RemoveAiKeyAnnouncesTheStoreEvenWhenClearingTheChoiceFails) {
  write_text(data() / "ai-keys.json", R"({"gemini": "g-123456", "openai": "sk-abcdef"})");
  ASSERT_TRUE(app_->state->settings.change([](Settings& s) { s.ai_provider = "openai"; }));
  std::filesystem::remove(settings_file());
  std::filesystem::create_directories(settings_file());  // a folder stands where the file goes
  clear_lines();
  Reply r = call("remove_ai_key", R"({"provider": "openai"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, base::Value("Couldn't save your settings."));
  EXPECT_EQ(read_text(data() / "ai-keys.json").find("openai"), std::string::npos);
  ASSERT_EQ(events("account-changed").size(), 1u);
  EXPECT_NE(events("account-changed")[0].find(R"("keys":{"gemini":"…3456"})"), std::string::npos);
}

// Files on disk show up without a provider being chosen: a saved link marks the account connected,
// and the stored key is trimmed before masking, so "  gkey-abcd  " shows as …abcd.
TEST_F(Commands, AiStatusReportsFilesOnDiskButNoProvider) {
  write_text(data() / "chatgpt" / "zelvik-link.json",
             R"({"token": "t", "email": null, "sharing": false, "saved_at": 5})");
  write_text(data() / "ai-keys.json", R"({"gemini": "  gkey-abcd  "})");
  Reply r = call("ai_status");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(to_json(r.value),
            R"({"provider":null,"ready":false,"chatgpt":{"connected":true,"email":null,)"
            R"("name":null,"sharing":false},"keys":{"gemini":"…abcd"}})");
}

// Twenty task calls are dispatched before any reply is awaited. Each reply function fulfils its
// own promise, so every future becoming ready within ten seconds shows that each call got its own
// reply. Each reply fails because ai_models is switched off.
TEST_F(Commands, TaskCommandsCalledTogetherEachGetTheirOwnReply) {
  std::vector<std::future<Reply>> replies;
  std::vector<std::shared_ptr<std::promise<Reply>>> promises;
  for (int i = 0; i < 20; ++i) {
    auto p = std::make_shared<std::promise<Reply>>();
    replies.push_back(p->get_future());
    Call c{"ai_models", testing::json("{}"), "main", [p](Reply r) { p->set_value(std::move(r)); }};
    ASSERT_TRUE(invoke_handler(*app_, std::move(c)));
  }
  for (auto& f : replies) {
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(f.get().ok);
  }
}

}  // namespace
}  // namespace quorvane::app
