/*
 * Registers the add-on commands and runs the update loop that repeats every twelve hours. Install
 * and update share the app's add-on state: an install lock that serialises every change to the
 * game's add-on folders, a manifest cache that is dropped after a failure so the next try fetches
 * afresh, and per-game update-failure marks that the status scan reports. File and network work
 * runs on the runtime's blocking pool, where an exception becomes a "task failed:" error. An
 * install checks its request, fetches and installs under the lock, confirms the folder and saves
 * the choice, then refreshes sync files, emits addons-changed and answers the statuses.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "addons/catalog.h"
#include "addons/download_client.h"
#include "addons/game_folder.h"
#include "addons/install.h"
#include "addons/manifest_reader.h"
#include "addons/manifest_url.h"
#include "addons/staging.h"
#include "addons/swap.h"
#include "addons/versions.h"
#include "app/commands.h"
#include "base/diagnostic_line.h"
#include "base/escape_controls.h"
#include "base/path_text.h"
#include "wow/layout.h"

namespace quorvane::app {

namespace {

using base::Value;

// Assumes a list of strings; every caller passes an argument the dispatcher already type-checked.
std::vector<std::string> string_list(const Value& list) {
  std::vector<std::string> texts;
  texts.reserve(list.as_list().size());
  for (const Value& item : list.as_list()) texts.emplace_back(item.as_string());
  return texts;
}

Reply addons_choose(App& app, const Call& call) {
  // The dispatcher has checked both arguments.
  const std::vector<std::string> chosen =
      addons::normalize_addon_ids(string_list(*call.args.get("ids")));
  std::optional<bool> share;
  // shareSightings is optional; only a present boolean changes the sightings settings.
  if (const Value* given = call.args.get("shareSightings"); given && given->is_bool()) {
    share = given->as_bool();
  }
  // The comparison uses the normalised list, so a request that only reorders or repeats ids may
  // count as unchanged.
  const bool changed = app.state->settings.snapshot().addons != chosen;
  auto saved = app.state->settings.change([&](Settings& s) {
    s.addons = chosen;
    if (share) {
      s.share_sightings = *share;
      s.sightings_choice_seen = true;
    }
  });
  // A failed save returns before any flag is set or notifier woken.
  if (!saved) return reply_settings(saved);

  auto& kick = *app.kick;
  // Any answer to the sightings question, even one equal to the old value, wakes the collector and
  // the search-sync refresh.
  if (share) {
    kick.notify_collector.notify();
    spawn_search_sync_refresh(app);
  }
  if (changed) {
    // The flag is set before the notify, so the woken upload cycle sees it.
    kick.addons_changed.set();
    kick.notify_uploads.notify();
  }
  return reply_settings(saved);
}

namespace fs = std::filesystem;

// How long the update loop waits between its runs.
constexpr std::chrono::hours UPDATE_INTERVAL{12};

void diagnostic(const std::string& line) {
  base::write_diagnostic_line("addons: " + line);
}

// None when no game folder is set; otherwise the conversion from text is returned as given.
std::optional<fs::path> game_path(const App& app) {
  const auto folder = app.state->settings.game_folder();
  if (!folder) return std::nullopt;
  return base::path_from_text(*folder);
}

// A client for the add-on transfers, with the hosts packages may come from.
std::expected<std::shared_ptr<addons::AddonsClient>, std::string> addons_client(const App& app) {
  // When the underlying HTTP client cannot be made, that failure is returned; otherwise a new
  // client is limited to the hosts in the app's add-on state.
  if (auto made = addons::addons_http_client(); !made) return made;
  return std::make_shared<addons::AddonsClient>(app.addons->hosts);
}

// Runs a blocking step that answers std::expected<T, std::string>; a job that ends abnormally
// gives the pool's description as its error.
template <class F>
auto on_blocking_pool(App& app, F job) -> runtime::Task<std::invoke_result_t<F>> {
  // Only std::exception is caught; the step's own unexpected values pass through unchanged.
  try {
    co_return co_await app.runtime().blocking(std::move(job));
  } catch (const std::exception& e) {
    co_return std::unexpected(std::string("task failed: ") + e.what());
  }
}

// The install itself, under the install lock.
runtime::Task<std::expected<void, std::string>> install_locked(
    App& app, std::shared_ptr<addons::AddonsClient> client, addons::ManifestEntry entry,
    const addons::CatalogAddon* row, fs::path game) {
  // The lock guard lives in this frame, so the lock is held until the blocking install has
  // finished.
  auto held = co_await app.addons->install_lock.lock();
  // The job owns copies of the client, entry and folder, because it runs on a pool thread.
  auto job = [client = std::move(client), entry = std::move(entry), row, game = std::move(game)] {
    return addons::install_addon(*client, entry, *row, game);
  };
  co_return co_await on_blocking_pool(app, std::move(job));
}

// The manifest's entry for the row, installed under the install lock. A missing entry or a failed
// install drops the cached manifest, so the next attempt fetches it afresh.
runtime::Task<std::expected<void, std::string>> fetch_and_install(
    App& app, std::shared_ptr<addons::AddonsClient> client, std::string address,
    const addons::CatalogAddon* row, fs::path game) {
  auto& state = *app.addons;
  const std::string id(row->id);
  // The manifest may come from the cache for this address.
  auto manifest = co_await state.manifests.fetch(app.runtime(), client, address);
  if (!manifest) co_return std::unexpected(std::move(manifest.error()));
  const addons::ManifestEntry* entry = addons::find_manifest_entry(*manifest, id);
  // No conditional expressions around co_await or its temporaries here: g++ 12 destroys such
  // temporaries twice inside coroutines.
  std::expected<void, std::string> installed = std::unexpected(id + ": not in the manifest");
  // The default error stands when the manifest has no entry for this id.
  if (entry != nullptr) installed = co_await install_locked(app, client, *entry, row, game);
  if (installed) {
    // A successful install clears any update-failure mark for this add-on in this game folder.
    state.update_failures.set(game, id, false);
  } else {
    co_await state.manifests.forget(address);
  }
  co_return installed;
}

runtime::Task<Reply> addons_status(App& app, Call) {
  co_return co_await addon_statuses(app);
}

// What an install needs once its arguments and the game folder passed: the row, the folder, the
// player's sentence for any failure, and a client.
struct InstallRequest {
  // Only row and fail are read on every failure path; client is set only once all checks have
  // passed.
  const addons::CatalogAddon* row = nullptr;
  fs::path game;
  std::string fail;
  std::shared_ptr<addons::AddonsClient> client;
};

// Checks run in this order: a catalog row that is offered, a configured game folder, an existing
// game folder, then a client. The last two answer the generic sentence, for example "Couldn't
// install T right now. Check your internet connection and try again." for a title T.
std::expected<InstallRequest, std::string> install_request(App& app, const std::string& id) {
  const addons::CatalogAddon* row = addons::find_catalog_addon(id);
  if (row == nullptr || !row->offered) {
    return std::unexpected("Quorvane can't install that add-on yet.");
  }
  auto folder = app.state->settings.require_game_folder();
  if (!folder) return std::unexpected(std::move(folder.error()));
  InstallRequest request{row, *base::path_from_text(*folder),
                         "Couldn't install " + std::string(row->title) +
                             " right now. Check your internet connection and try again.",
                         nullptr};
  if (!addons::is_existing_game_folder(request.game)) {
    // The folder text is escaped, so control characters cannot break the diagnostic line.
    diagnostic(base::escape_controls(*folder) + " isn't a game folder");
    return std::unexpected(std::move(request.fail));
  }
  auto client = addons_client(app);
  if (!client) {
    diagnostic("install " + id + ": http client: " + client.error());
    return std::unexpected(std::move(request.fail));
  }
  request.client = std::move(*client);
  return request;
}

// After a successful install: the add-on must be there, and it joins the saved choice.
std::expected<void, std::string> after_install(App& app, const std::string& id,
                                               const InstallRequest& request) {
  // An install that reported success but left nothing detectable still fails; the event lets the
  // interface rescan either way.
  if (!wow::addon_info(request.game, request.row->folder).installed) {
    diagnostic("install " + id + ": not detected afterwards");
    app.emit("addons-changed", base::Value());
    return std::unexpected(request.fail);
  }
  const auto chosen = app.state->settings.snapshot().addons;
  // An id that is already chosen leaves the settings file alone.
  if (std::find(chosen.begin(), chosen.end(), id) != chosen.end()) return {};
  if (auto saved = add_addon_to_settings(app, id); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return {};
}

runtime::Task<Reply> addons_install(App& app, Call call) {
  const std::string id(call.args.get("id")->as_string());
  auto request = install_request(app, id);
  if (!request) co_return Reply::failure(request.error());
  const auto installed = co_await fetch_and_install(
      app, request->client, app.addons->manifest_address, request->row, request->game);
  if (!installed) diagnostic("install " + id + ": " + installed.error());
  // The player never sees the technical error; it goes only to the diagnostic log.
  std::expected<void, std::string> done = std::unexpected(request->fail);
  if (installed) done = after_install(app, id, *request);
  if (!done) co_return Reply::failure(done.error());
  // Sync files are refreshed before the event, so listeners see the updated files.
  co_await refresh_sync_files(app);
  app.emit("addons-changed", base::Value());
  co_return co_await addon_statuses(app);
}

runtime::Task<Reply> addons_update(App& app, Call call) {
  auto folder = app.state->settings.require_game_folder();
  if (!folder) co_return Reply::failure(folder.error());
  const fs::path game = *base::path_from_text(*folder);
  if (!addons::is_existing_game_folder(game)) {
    co_return Reply::failure("Choose your game folder and try again.");
  }
  std::vector<std::string> chosen = app.state->settings.snapshot().addons;
  // A given ids list only narrows the saved choice. For example, chosen {a, b} and ids {b, c}
  // update only b, because c was never chosen.
  if (const Value* ids = call.args.get("ids"); ids != nullptr && ids->is_list()) {
    const std::vector<std::string> wanted = string_list(*ids);
    std::erase_if(chosen, [&](const std::string& id) {
      return std::find(wanted.begin(), wanted.end(), id) == wanted.end();
    });
  }
  auto client = addons_client(app);
  // When no client can be made, the failure is only logged; sync files are still refreshed and the
  // statuses still answered.
  if (!client) {
    diagnostic("http client: " + client.error());
  } else {
    co_await update_addons(app, *client, game, chosen, app.addons->manifest_address);
  }
  co_await refresh_sync_files(app);
  app.emit("addons-changed", base::Value());
  co_return co_await addon_statuses(app);
}

}  // namespace

// The new id goes through the same normalisation as addons_choose.
std::expected<Settings, std::string> add_addon_to_settings(App& app, std::string_view id) {
  return app.state->settings.change([&](Settings& s) {
    std::vector<std::string> ids = s.addons;
    ids.emplace_back(id);
    s.addons = addons::normalize_addon_ids(ids);
  });
}

runtime::Task<Reply> addon_statuses(App& app) {
  // The job copies the shared state pointer and the game path, which may be none, so it does not
  // rely on the App from the pool thread.
  auto job = [state = app.addons, game = game_path(app)] {
    return addons::addon_statuses_to_value(
        addons::scan_addon_statuses(game, state->update_failures));
  };
  try {
    co_return Reply::success(co_await app.runtime().blocking(std::move(job)));
  } catch (const std::exception& e) {
    co_return Reply::failure(std::string("task failed: ") + e.what());
  }
}

namespace {

// One add-on of an update run, under the install lock: none when it is not installed, otherwise
// whether it was installed anew, or the error.
runtime::Task<std::expected<std::optional<bool>, std::string>> update_one(
    App& app, std::shared_ptr<addons::AddonsClient> client,
    const std::expected<addons::Manifest, std::string>& manifest, const addons::CatalogAddon* row,
    fs::path game) {
  auto held = co_await app.addons->install_lock.lock();
  // The manifest is captured by reference; it lives in update_addons' frame, which awaits this
  // job.
  auto job = [&manifest, client = std::move(client), row,
              game = std::move(game)]() -> std::expected<std::optional<bool>, std::string> {
    const std::string id(row->id);
    const wow::AddonInfo info = wow::addon_info(game, row->folder);
    if (!info.installed) return std::optional<bool>();
    if (!manifest) return std::unexpected(manifest.error());
    const addons::ManifestEntry* entry = addons::find_manifest_entry(*manifest, id);
    if (entry == nullptr) return std::unexpected(id + " is missing from the manifest");
    // A version the manifest does not beat is left alone, a newer one included.
    if (info.version && !addons::is_newer_version(entry->version, *info.version)) {
      return std::optional<bool>(false);
    }
    if (auto installed = addons::install_addon(*client, *entry, *row, game); !installed) {
      return std::unexpected(std::move(installed.error()));
    }
    return std::optional<bool>(true);
  };
  co_return co_await on_blocking_pool(app, std::move(job));
}

}  // namespace

runtime::Task<std::size_t> update_addons(App& app, std::shared_ptr<addons::AddonsClient> client,
                                         fs::path game, std::vector<std::string> chosen,
                                         std::string address) {
  auto& state = *app.addons;
  // The recovery block below holds the install lock only until its closing brace.
  const fs::path addons_dir = wow::addons_dir(game);
  {
    // An exchange a crash cut short is made whole before anything looks at the folders.
    auto held = co_await state.install_lock.lock();
    auto job = [addons_dir] {
      for (const addons::CatalogAddon& row : addons::ADDON_CATALOG) {
        const fs::path staging = addons::staging_folder(addons_dir, row.id);
        std::error_code ec;
        // symlink_status counts a staging link itself, even a dangling one. An error is treated as
        // absent.
        if (!fs::exists(fs::symlink_status(staging, ec))) continue;
        if (auto recovered = addons::recover_interrupted_swap(addons_dir, staging, row.folder);
            !recovered) {
          diagnostic(recovered.error());
        }
      }
      // The job always succeeds; each row's recovery problem is logged inside it.
      return std::expected<void, std::string>();
    };
    if (auto done = co_await on_blocking_pool(app, std::move(job)); !done) {
      diagnostic(done.error());
    }
  }

  std::vector<const addons::CatalogAddon*> selected;
  for (const addons::CatalogAddon& row : addons::ADDON_CATALOG) {
    if (addons::is_selected_addon(chosen, row)) selected.push_back(&row);
  }
  // With nothing selected, no manifest is fetched and the count is 0.
  if (selected.empty()) co_return 0;

  // The manifest is fetched once per run; a failed fetch is handed to update_one as an error.
  const auto manifest = co_await state.manifests.fetch(app.runtime(), client, address);
  std::size_t updated = 0;
  bool failed_any = false;
  for (const addons::CatalogAddon* row : selected) {
    const std::string id(row->id);
    const auto result = co_await update_one(app, client, manifest, row, game);
    if (result && !result->has_value()) {
      // Not installed: the update run never installs it, and a failure it had is forgotten.
      state.update_failures.set(game, id, false);
      continue;
    }
    // The mark records this run's outcome: set on an error, cleared when the add-on was
    // reinstalled or already current.
    state.update_failures.set(game, id, !result);
    if (!result) {
      diagnostic("update " + id + ": " + result.error());
      failed_any = true;
    } else if (**result) {
      ++updated;
    }
  }
  // The cache is dropped once after the loop, however many add-ons failed.
  if (failed_any) co_await state.manifests.forget(address);
  co_return updated;
}

// A failed client gives empty features rather than an error.
runtime::Task<addons::ManifestFeatures> manifest_features(App& app) {
  auto client = addons_client(app);
  if (!client) {
    diagnostic(client.error());
    co_return addons::ManifestFeatures{};
  }
  co_return co_await addons::fetch_manifest_features(
      app.runtime(), app.addons->manifests, std::move(*client), app.addons->manifest_address);
}

runtime::Task<void> addons_update_loop(App& app) {
  // The client is made once; if that fails, the loop ends for good and no update ever runs.
  auto client = addons_client(app);
  if (!client) {
    diagnostic("http client: " + client.error());
    co_return;
  }
  for (;;) {
    const auto game = game_path(app);
    const auto chosen = app.state->settings.snapshot().addons;
    // Without a usable game folder the run is skipped, but the loop still sleeps and tries again.
    if (game && addons::is_existing_game_folder(*game)) {
      co_await update_addons(app, *client, *game, chosen, app.addons->manifest_address);
      app.emit("addons-changed", base::Value());
      co_await refresh_sync_files(app);
    }
    // The interval counts from the end of a run, so runs start at least twelve hours apart.
    co_await app.runtime().clock().sleep_for(UPDATE_INTERVAL);
  }
}

void add_addon_commands(std::vector<CommandSpec>& table) {
  // Arguments marked true may be absent, and their handlers check for null before using them.
  add_in_place(table, "addons_choose",
               {{"ids", ArgType::StringList}, {"shareSightings", ArgType::Bool, true}},
               addons_choose);
  add_task(table, "addons_status", {}, addons_status);
  add_task(table, "addons_install", {{"id", ArgType::String}}, addons_install);
  add_task(table, "addons_update", {{"ids", ArgType::StringList, true}}, addons_update);
}

}  // namespace quorvane::app
