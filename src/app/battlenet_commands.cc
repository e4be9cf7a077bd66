#include <string>
#include <vector>

#include "account/saved.h"
#include "account/site.h"
#include "app/commands.h"
#include "forever/battlenet_sheets.h"
#include "forever/refresh.h"
#include "sheet/character_sheet.h"

namespace quorvane::app {

namespace {

using base::Value;

// Both answer from the files the Battle.net refresh keeps, never from the site, so they answer
// while it is away.

Reply battlenet_relink_due(App& app, const Call&) {
  const auto now = app.runtime().clock().now_unix_secs();
  return Reply::success(Value(forever::battlenet_relink_due(*app.account, app.data_dir(), now)));
}

runtime::Task<Reply> battlenet_characters(App& app, Call) {
  const auto email = account::account_summary(*app.account).email;
  if (!account::api_session(*app.account) || !email) co_return Reply::success(Value(base::List{}));
  auto work = [forever = forever::forever_dir(app.data_dir()), email = *email,
               now = app.runtime().clock().now_unix_secs()] {
    base::List sheets;
    for (const auto& sheet : forever::build_battlenet_sheets(forever, email, now)) {
      sheets.push_back(sheet::character_sheet_to_value(sheet));
    }
    return sheets;
  };
  try {
    co_return Reply::success(Value(co_await app.runtime().blocking(std::move(work))));
  } catch (const std::exception&) {
    // Nothing here fails towards the page: what can't be read shows as no characters.
    co_return Reply::success(Value(base::List{}));
  }
}

}  // namespace

void add_battlenet_commands(std::vector<CommandSpec>& table) {
  add_task(table, "battlenet_characters", {}, battlenet_characters);
  add_in_place(table, "battlenet_relink_due", {}, battlenet_relink_due);
}

}  // namespace quorvane::app
