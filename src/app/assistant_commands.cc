/*
 * Registers the assistant's commands and answers each by checking that the assistant is enabled,
 * reading the call's arguments, and handing the work to the ai module through an AiHost built from
 * the App for that call. Commands that wait on the network or a sign-in are tasks that take the
 * Call by value, so it lives in the coroutine frame; the others answer in place. Failures from the
 * ai layer go out either as structured values from ai_error_to_value or as plain text, and changes
 * of sign-in status reach every window through the "account-changed" event. Cancels, the pending
 * question and the hotkey error are read from shared state under their own mutexes.
 */
#include "ai/ai_error.h"
#include "ai/ai_host.h"
#include "ai/chatgpt_sign_in.h"
#include "ai/key_store.h"
#include "ai/link_refresh.h"
#include "ai/provider_choice.h"
#include "ai/provider_keys.h"
#include "ai/providers.h"
#include "ai/stream_answer.h"
#include "ai/switch.h"
#include "app/commands.h"
#include "app/overlay.h"
#include "base/text.h"
#include "handoff/handoff.h"

namespace quorvane::app {

namespace {

using base::Value;

// Answered by set_ai_model whenever valid_model_id refuses the id's shape, before anything is
// saved.
constexpr std::string_view UNKNOWN_MODEL = "Quorvane doesn't know that model.";
// Counted in bytes of the UTF-8 text, not in characters: forty three-byte characters already fill
// it.
constexpr std::size_t MAX_MODEL_BYTES = 120;
// ChatGPT's own page of the plan's usage.
constexpr std::string_view CHATGPT_USAGE_URL = "https://chatgpt.com/settings/usage";

// The assistant's view of the application: its runtime, settings, events and windows.
ai::AiHost ai_host(App& app) {
  // Every lambda captures the App by reference, so a host is only as good as the App it came from;
  // each command builds one afresh and uses it within that command.
  return ai::AiHost{
      .runtime = &app.runtime(),
      .auth = app.auth.get(),
      .selected_provider = [&app] { return app.state->settings.snapshot().ai_provider; },
      .set_provider = [&app](std::optional<std::string> id) -> std::expected<void, std::string> {
        // The saved settings are dropped here: the host learns only whether the save worked, with
        // the setting's error text when it did not.
        auto saved = set_ai_provider_setting(app, std::move(id));
        if (!saved) return std::unexpected(saved.error());
        return {};
      },
      .emit = [&app](std::string_view event, const Value& payload) { app.emit(event, payload); },
      .open_link = [&app](std::string_view url) { return app.shell().open_link(url); },
      .show_main_window = [&app] { show_main_window(app); },
  };
}

// While the assistant is off every status names no provider; while it is on, the selected one.
Value current_ai_status(App& app) {
  std::optional<ai::AiProvider> provider;
  // When the assistant is disabled, provider stays empty and the status built below names no
  // provider.
  if (ai::ensure_assistant_enabled()) provider = ai::selected_ai_provider(ai_host(app));
  return ai::ai_status_to_value(
      ai::build_ai_status(app.auth->chatgpt_dir, app.auth->keys_path, provider));
}

// Sends "account-changed" with the current status and answers that status.
Value emit_account_changed(App& app) {
  Value status = current_ai_status(app);
  app.emit("account-changed", status);
  return status;
}

// A model id is 1 to 120 bytes with no white space and no control character.
bool valid_model_id(std::string_view model) {
  // The length is checked in bytes before any decoding, so an empty or over-long id is refused at
  // once.
  if (model.empty() || model.size() > MAX_MODEL_BYTES) return false;
  for (std::size_t i = 0; i < model.size();) {
    auto lead = static_cast<unsigned char>(model[i]);
    // The lead byte gives the sequence length: below 0x80 one byte, below 0xE0 two, below 0xF0
    // three, otherwise four; for example 0xC3 gives 2.
    std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A sequence cut off by the end of the text makes the whole id invalid.
    if (i + len > model.size()) return false;
    // The lead byte keeps its low bits (0x7F >> 2 = 0x1F for two bytes) and each following byte
    // adds six: 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
    char32_t cp = len == 1 ? lead : lead & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(model[i + k]) & 0x3F);
    }
    // Refuses the C0 controls, the range 0x7F to 0x9F (DEL and the C1 controls), and anything
    // base::is_unicode_whitespace counts as white space.
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F) || base::is_unicode_whitespace(cp)) return false;
    i += len;
  }
  return true;
}

// The provider argument is optional: when it is absent or not a string, ai::ai_models is given no
// provider. Failures here, including a disabled assistant, go out as ai error values.
runtime::Task<Reply> ai_models(App& app, Call call) {
  const Value* provider = call.args.get("provider");
  std::optional<std::string> asked;
  if (provider != nullptr && provider->is_string()) asked = provider->as_string();
  if (!ai::ensure_assistant_enabled()) {
    co_return Reply::failure(ai::ai_error_to_value(ai::ai_unavailable()));
  }
  const ai::AiHost host = ai_host(app);
  auto models = co_await ai::ai_models(host, std::move(asked));
  if (!models) co_return Reply::failure(ai::ai_error_to_value(models.error()));
  co_return Reply::success(ai::models_to_value(*models));
}

// The table below declares provider and key as required strings, which these dereferences rely on;
// a failure goes out as the ai layer's own error, not through ai_error_to_value.
runtime::Task<Reply> save_ai_key(App& app, Call call) {
  const std::string provider(call.args.get("provider")->as_string());
  const std::string key(call.args.get("key")->as_string());
  if (auto enabled = ai::ensure_assistant_enabled(); !enabled) {
    co_return Reply::failure(enabled.error());
  }
  const ai::AiHost host = ai_host(app);
  auto saved = co_await ai::save_ai_key(host, provider, key);
  if (!saved) co_return Reply::failure(saved.error());
  co_return Reply::success(ai::ai_status_to_value(*saved));
}

// newAccount is passed through as the sign-in option; on success the reply is the status after
// signing in.
runtime::Task<Reply> chatgpt_sign_in(App& app, Call call) {
  const bool new_account = call.args.get("newAccount")->as_bool();
  if (auto enabled = ai::ensure_assistant_enabled(); !enabled) {
    co_return Reply::failure(enabled.error());
  }
  const ai::AiHost host = ai_host(app);
  auto status = co_await ai::chatgpt_sign_in(host, {.new_account = new_account});
  if (!status) co_return Reply::failure(status.error());
  co_return Reply::success(ai::ai_status_to_value(*status));
}

// The reply's payload is whatever confirmation ai::chatgpt_sign_out answers, wrapped as a Value.
runtime::Task<Reply> chatgpt_sign_out(App& app, Call) {
  if (auto enabled = ai::ensure_assistant_enabled(); !enabled) {
    co_return Reply::failure(enabled.error());
  }
  const ai::AiHost host = ai_host(app);
  auto confirmed = co_await ai::chatgpt_sign_out(host);
  if (!confirmed) co_return Reply::failure(confirmed.error());
  co_return Reply::success(Value(*confirmed));
}

// As in ai_models, a missing or non-string provider reaches ai::use_ai as no provider; the status
// it answers becomes the reply.
Reply use_ai(App& app, const Call& call) {
  const Value* asked = call.args.get("provider");
  std::optional<std::string> provider;
  if (asked != nullptr && asked->is_string()) provider = asked->as_string();
  if (auto enabled = ai::ensure_assistant_enabled(); !enabled) {
    return Reply::failure(enabled.error());
  }
  auto status = ai::use_ai(ai_host(app), provider);
  if (!status) return Reply::failure(status.error());
  return Reply::success(ai::ai_status_to_value(*status));
}

Reply open_usage(App& app, const Call&) {
  if (auto enabled = ai::ensure_assistant_enabled(); !enabled) {
    return Reply::failure(enabled.error());
  }
  // The shell's failure text becomes the reply's error.
  if (auto opened = app.shell().open_link(CHATGPT_USAGE_URL); !opened) {
    return Reply::failure(opened.error());
  }
  return Reply::success();
}

// The stored key is removed first; the saved provider setting is cleared only when it names the
// provider just removed. A default-constructed expected holds a value, so when nothing needed
// clearing the reply succeeds.
Reply remove_ai_key(App& app, const Call& call) {
  auto provider = ai::parse_provider_id(call.args.get("provider")->as_string());
  if (!provider) return Reply::failure(provider.error());
  const std::string id(ai::provider_id(*provider));
  ai::remove_provider_key(app.auth->keys_path, id);
  std::expected<Settings, std::string> cleared;
  if (app.state->settings.snapshot().ai_provider == id) cleared = clear_ai_provider_setting(app);
  // The store may have changed whatever the settings did: the pages must see it either way.
  Value status = emit_account_changed(app);
  // A failure to clear the setting is reported only after the event, so the windows still learn
  // that the key is gone.
  if (!cleared) return Reply::failure(cleared.error());
  return Reply::success(std::move(status));
}

Reply set_ai_model(App& app, const Call& call) {
  auto provider = ai::parse_provider_id(call.args.get("provider")->as_string());
  if (!provider) return Reply::failure(provider.error());
  // The model is checked only for its shape; the provider id was already parsed and refused if
  // unknown.
  const std::string model(call.args.get("model")->as_string());
  if (!valid_model_id(model)) return Reply::failure(UNKNOWN_MODEL);
  // The model is stored under the provider's canonical id from provider_id, not the text the page
  // sent.
  return reply_settings(set_model_setting(app, std::string(ai::provider_id(*provider)), model));
}

// The provider of an answer is the one the settings select: the page's body is already shaped
// for it.
runtime::Task<Reply> ai_stream(App& app, Call call) {
  // Only the selected provider is used, whatever the page might name.
  if (!ai::ensure_assistant_enabled()) {
    co_return Reply::failure(ai::ai_error_to_value(ai::ai_unavailable()));
  }
  // An unset setting becomes an unexpected with empty text, so unset and unparseable settings both
  // end in the same signin error below.
  auto selected = app.state->settings.snapshot().ai_provider;
  auto provider = selected ? ai::parse_provider_id(*selected)
                           : std::expected<ai::AiProvider, std::string>(std::unexpected(""));
  if (!provider) {
    co_return Reply::failure(
        ai::ai_error_to_value(ai::ai_error("signin", "Choose an AI in Quorvane to start asking.")));
  }
  // window and channel are copied into the send lambda, which the stream calls for each message;
  // send failures are ignored, as the cast to void shows.
  const std::string window = call.window;
  const std::uint64_t channel = channel_number(*call.args.get("onEvent"));
  ai::StreamCall stream{.provider = *provider,
                        .request_id = std::string(call.args.get("requestId")->as_string()),
                        .body = *call.args.get("body"),
                        .send = [&shell = app.shell(), window, channel](base::Value message) {
                          (void)shell.send_channel(window, channel, message);
                        }};
  // The shared auth and requests objects are passed along; ai_cancel finds a request's stop by its
  // requestId in that same requests object.
  auto streaming = ai::stream_answer(app.runtime(), app.auth, app.requests, std::move(stream));
  auto answered = co_await std::move(streaming);
  if (answered) co_return Reply::success();
  // Only a signin failure sends a new status; for ChatGPT the link is refreshed first, so the
  // status reflects it.
  if (answered.error().kind == "signin") {
    // A refused ChatGPT token may be gone or its sharing withdrawn: the status sent next says so.
    if (*provider == ai::AiProvider::ChatGpt)
      co_await ai::refresh_chatgpt_link(app.runtime(), *app.auth);
    emit_account_changed(app);
  }
  co_return Reply::failure(ai::ai_error_to_value(answered.error()));
}

// The stop is copied out under the lock and triggered after the lock is released; an unknown or
// already finished id finds nothing and the reply still succeeds.
Reply ai_cancel(App& app, const Call& call) {
  const std::string id(call.args.get("requestId")->as_string());
  std::shared_ptr<ai::StreamStop> stop;
  {
    std::lock_guard lock(app.requests->mutex);
    auto it = app.requests->cancels.find(id);
    if (it != app.requests->cancels.end()) stop = it->second;
  }
  if (stop) stop->stop();
  return Reply::success();
}

Reply take_question(App& app, const Call&) {
  std::optional<PendingQuestion> taken;
  {
    std::lock_guard lock(app.state->question_mutex);
    // Swapping with an empty optional takes the question and leaves none pending, so each question
    // reaches one caller only; with none pending the reply carries no value.
    taken.swap(app.state->pending_question);
  }
  if (!taken) return Reply::success();
  base::Map m;
  // A missing question or character is sent as a null value rather than left out of the map.
  m.append("question", taken->question ? Value(*taken->question) : Value());
  m.append("character", taken->character ? Value(*taken->character) : Value());
  return Reply::success(Value(std::move(m)));
}

// Answers nothing for an absent key and for a value that is not a string alike.
std::optional<std::string> optional_text(const Call& call, std::string_view key) {
  const Value* value = call.args.get(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->as_string());
}

Reply ask_in_overlay_command(App& app, const Call& call) {
  auto question = optional_text(call, "question");
  auto character = optional_text(call, "character");
  if (auto enabled = ai::ensure_assistant_enabled(); !enabled) {
    return Reply::failure(enabled.error());
  }
  // The two optional texts are moved into ask_in_overlay, which may receive neither.
  if (auto asked = ask_in_overlay(app, std::move(question), std::move(character)); !asked) {
    return Reply::failure(asked.error());
  }
  return Reply::success();
}

Reply set_hotkey_command(App& app, const Call& call) {
  const std::string accelerator(call.args.get("accelerator")->as_string());
  if (auto enabled = ai::ensure_assistant_enabled(); !enabled) {
    return Reply::failure(enabled.error());
  }
  // The assistant must be enabled; the hotkey's result goes out as the settings reply.
  return reply_settings(set_hotkey(app, accelerator));
}

Reply hotkey_error(App& app, const Call&) {
  // The lock is held while the reply is built, so the text is not read while it is being replaced.
  std::lock_guard lock(app.state->hotkey_mutex);
  return Reply::success(app.state->hotkey_error ? Value(*app.state->hotkey_error) : Value());
}

}  // namespace

// The third field of an argument marks one the handler treats as optional (each checks it for
// null); add_task entries run as coroutines, add_in_place entries answer at once.
void add_assistant_commands(std::vector<CommandSpec>& table) {
  add_in_place(table, "ai_status", {},
               [](App& app, const Call&) { return Reply::success(current_ai_status(app)); });
  add_task(table, "ai_models", {{"provider", ArgType::String, true}}, ai_models);
  add_task(table, "ai_stream",
           {{"requestId", ArgType::String}, {"body", ArgType::Any}, {"onEvent", ArgType::Channel}},
           ai_stream);
  add_in_place(table, "ai_cancel", {{"requestId", ArgType::String}}, ai_cancel);
  add_task(table, "save_ai_key", {{"provider", ArgType::String}, {"key", ArgType::String}},
           save_ai_key);
  add_in_place(table, "remove_ai_key", {{"provider", ArgType::String}}, remove_ai_key);
  add_in_place(table, "use_ai", {{"provider", ArgType::String, true}}, use_ai);
  add_in_place(table, "set_ai_model", {{"provider", ArgType::String}, {"model", ArgType::String}},
               set_ai_model);
  add_task(table, "chatgpt_sign_in", {{"newAccount", ArgType::Bool}}, chatgpt_sign_in);
  add_in_place(table, "chatgpt_cancel_sign_in", {}, [](App& app, const Call&) {
    // Cancels through the auth state's cancel slot and always succeeds, whether or not a sign-in
    // was pending.
    handoff::cancel_pending_sign_in(app.auth->cancel_slot);
    return Reply::success();
  });
  add_task(table, "chatgpt_sign_out", {}, chatgpt_sign_out);
  add_in_place(table, "open_usage", {}, open_usage);
  // Without an overlay window (the assistant switched off) both find nothing to do.
  add_in_place(table, "show_overlay", {}, [](App& app, const Call&) {
    show_overlay_window(app);
    return Reply::success();
  });
  add_in_place(table, "hide_overlay", {}, [](App& app, const Call&) {
    hide_overlay_window(app);
    return Reply::success();
  });
  add_in_place(table, "ask_in_overlay",
               {{"question", ArgType::String, true}, {"character", ArgType::String, true}},
               ask_in_overlay_command);
  add_in_place(table, "set_hotkey", {{"accelerator", ArgType::String}}, set_hotkey_command);
  add_in_place(table, "take_question", {}, take_question);
  add_in_place(table, "hotkey_error", {}, hotkey_error);
}

}  // namespace quorvane::app
