#pragma once

#include <filesystem>
#include <vector>

#include "account/host.h"
#include "account/site.h"
#include "addons/download_client.h"
#include "app/dispatcher.h"

namespace quorvane::app {

inline constexpr std::string_view ONLY_WEB_LINKS = "Only web links can be opened.";

// Each area adds the rows of the commands whose bodies it carries.
void add_shell_commands(std::vector<CommandSpec>& table);
void add_assistant_commands(std::vector<CommandSpec>& table);
void add_wow_commands(std::vector<CommandSpec>& table);
void add_account_commands(std::vector<CommandSpec>& table);
void add_addon_commands(std::vector<CommandSpec>& table);
void add_battlenet_commands(std::vector<CommandSpec>& table);
void add_collector_commands(std::vector<CommandSpec>& table);

// The site account module's view of the application: its runtime, link opener and events.
account::AccountHost account_host(App& app);
// The upload cycle on the application: the account check, then refresh and upload passes.
runtime::Task<void> upload_cycle(App& app);
void add_update_commands(std::vector<CommandSpec>& table);

// The settings changes other areas make, each saved first, then applied, then announced.
std::expected<Settings, std::string> apply_settings_patch(App& app, const SettingsPatch& patch);
std::expected<Settings, std::string> set_ai_provider_setting(App& app,
                                                             std::optional<std::string> provider);
std::expected<Settings, std::string> clear_ai_provider_setting(App& app);
std::expected<Settings, std::string> set_model_setting(App& app, const std::string& provider,
                                                       const std::string& model);

// The reply of every command that answers the settings.
Reply reply_settings(const std::expected<Settings, std::string>& result);

// The self-update's background task (it shows the main window for the first time), and its
// check that downloads and stages a newer version, which the collector may run too.
runtime::Task<void> update_check_task(App& app);
runtime::Task<void> check_and_stage_update(App& app);

// The add-on status list of the game folder in the settings, scanned on the blocking pool.
runtime::Task<Reply> addon_statuses(App& app);
// Brings the chosen add-ons that are installed in `game` to the manifest's versions, after
// making whole any exchange a crash cut short; answers how many were updated. Failures are
// marked per add-on and written to standard error.
runtime::Task<std::size_t> update_addons(App& app, std::shared_ptr<addons::AddonsClient> client,
                                         std::filesystem::path game,
                                         std::vector<std::string> chosen, std::string address);
// The add-on manifest's feature switches, through the same client and cache as the add-on
// commands; both off (and an "addons:" line) when the manifest can't be had.
runtime::Task<addons::ManifestFeatures> manifest_features(App& app);
// At start-up and every twelve hours, the update run over the game folder in the settings.
runtime::Task<void> addons_update_loop(App& app);
// Adds one add-on to the saved choice (after its install), keeping the choice normalised.
std::expected<Settings, std::string> add_addon_to_settings(App& app, std::string_view id);

// Both add-ons' feedback files rewritten from the ledger and the game folder, under the run lock;
// whatever goes wrong is dropped (the next refresh tries again).
runtime::Task<void> refresh_sync_files(App& app);
// The search add-on's feedback file alone, the same way; and its start as a task of its own, not
// awaited: each call queues one refresh behind the run lock.
runtime::Task<void> search_sync_refresh(App& app);
void spawn_search_sync_refresh(App& app);

// The collector's background task: the schedule, the collection job, the delivery, the feedback
// files and the trophy upload, for the signed-in player who shares. Never returns.
runtime::Task<void> collector_loop(App& app);
// Whether sharing is still on, the settings still name `game` (compared component by component)
// and the saved sign-in still carries the session's token.
bool still_same_user(App& app, const std::filesystem::path& game,
                     const account::ApiSession& session);

}  // namespace quorvane::app
