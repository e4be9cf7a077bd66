/*
 * Registers the four account commands and wires the account code to the app. An AccountHost built
 * here hands that code the runtime, the shell's link opener and the app's event emitter.
 * upload_cycle packs the account check, the refresh, the archive upload and a jittered delay into
 * run_upload_cycle on the runtime clock. A successful sign-in that yields a battletag wakes that
 * cycle through the shared kick flags and notifiers.
 */
#include "account/account_check.h"
#include "account/host.h"
#include "account/saved.h"
#include "account/sign_in.h"
#include "account/sign_out.h"
#include "account/site.h"
#include "app/commands.h"
#include "app/upload_cycle.h"
#include "forever/refresh.h"
#include "handoff/handoff.h"
#include "runtime/jitter.h"
#include "uploads/upload_archives.h"

namespace quorvane::app {

// The build fails whenever the version announced to the site and the app's version differ.
static_assert(account::SITE_APP_VERSION == APP_VERSION);

// The lambdas capture the app by reference, so a host must not outlive the App.
account::AccountHost account_host(App& app) {
  return account::AccountHost{
      &app.runtime(), [&app](std::string_view url) { return app.shell().open_link(url); },
      [&app](std::string_view event, const base::Value& payload) { app.emit(event, payload); }};
}

// A refresh that only a due mark asked for waits a random part of this, so clients that noticed
// changes at the same moment don't reach the site together.
constexpr std::chrono::milliseconds REFRESH_DUE_WINDOW{600'000};

runtime::Task<void> upload_cycle(App& app) {
  UploadCycleSteps steps{
      .check_account = [&app]() -> runtime::Task<void> {
        co_await account::account_check(*app.account, account_host(app));
      },
      .refresh = [&app](bool fresh) -> runtime::Task<std::uint64_t> {
        const auto host = account_host(app);
        const forever::RefreshHost refresh{app.runtime(),
                                           *app.account,
                                           host,
                                           *app.kick,
                                           app.state->settings,
                                           app.data_dir(),
                                           *app.state->addon_db_cache,
                                           [&app] { return manifest_features(app); }};
        co_return co_await forever::forever_refresh(refresh, fresh);
      },
      .upload = [&app]() -> runtime::Task<void> {
        const auto host = account_host(app);
        uploads::UploadContext context{app.runtime(), *app.account, host, app.data_dir(),
                                       [&app] { return manifest_features(app); }};
        co_await uploads::upload_archives(context);
      },
      .refresh_delay = [] { return runtime::jitter(REFRESH_DUE_WINDOW); },
  };
  co_await run_upload_cycle(app.runtime().clock(), *app.kick, std::move(steps));
}

namespace {

account::AccountHost host_of(App& app) {
  return account_host(app);
}

Reply account_status(App& app, const Call&) {
  return Reply::success(account::sign_in_status_value(account::account_summary(*app.account)));
}

Reply account_cancel_sign_in(App& app, const Call&) {
  handoff::cancel_pending_sign_in(app.account->cancel_slot);
  return Reply::success();
}

runtime::Task<Reply> account_sign_in(App& app, Call call) {
  // Dereferencing without a check is sound because the command table below declares battlenet as a
  // required Bool.
  const bool battlenet = call.args.get("battlenet")->as_bool();
  const auto host = host_of(app);
  auto& account = *app.account;
  auto ended = co_await account::sign_in(account, host, {.battlenet = battlenet});
  if (!ended) co_return Reply::failure(ended.error());
  // A sign-in that ends without a battletag, or ends any other way, wakes nothing and does not
  // show the window.
  if (*ended == account::SignInEnd::SignedIn && account::account_summary(account).battletag) {
    // Set the flag before notifying, so the woken upload cycle sees it.
    auto& kick = *app.kick;
    kick.notify_collector.notify();
    kick.signed_in.set();
    kick.notify_uploads.notify();
    show_main_window(app);
  }
  // Every ended sign-in, a cancelled one included, announces signin-changed and answers the status
  // it announced.
  co_return Reply::success(
      account::sign_in_status_value(account::emit_signin_changed(host, account)));
}

runtime::Task<Reply> account_sign_out(App& app, Call) {
  const auto host = host_of(app);
  // Sign-out always answers success with the resulting status; its problems never become a failed
  // reply.
  auto status = co_await account::sign_out(*app.account, host);
  co_return Reply::success(account::sign_in_status_value(status));
}

}  // namespace

// In-place handlers answer synchronously, while task handlers are coroutines whose reply comes
// when they finish.
void add_account_commands(std::vector<CommandSpec>& table) {
  add_in_place(table, "account_status", {}, account_status);
  add_task(table, "account_sign_in", {{"battlenet", ArgType::Bool}}, account_sign_in);
  add_in_place(table, "account_cancel_sign_in", {}, account_cancel_sign_in);
  add_task(table, "account_sign_out", {}, account_sign_out);
}

}  // namespace quorvane::app
