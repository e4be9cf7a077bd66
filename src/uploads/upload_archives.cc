/*
 * Uploads archived add-on snapshots to the site part by part, sending only parts whose content
 * changed. upload_archives requires a session and the manifest feature, then UploadRun asks the
 * site's gate and walks each account folder and each day. prepare_snapshot reads, scrubs, cuts and
 * digests a day on the blocking pool, and upload_part gzips and POSTs each part still to send.
 * Progress lives in an UploadState read once per run and rewritten after every recorded part and
 * every finished past day, so a stopped run resumes there.
 */
#include "uploads/upload_archives.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "account/sign_out.h"
#include "account/site.h"
#include "archive/archive.h"
#include "base/crypto.h"
#include "base/gzip.h"
#include "base/json.h"
#include "uploads/canonical.h"
#include "uploads/form_query.h"
#include "uploads/parts.h"
#include "uploads/scrub.h"
#include "uploads/upload_state.h"
#include "uploads/uploads_log.h"

namespace quorvane::uploads {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view GATE_PATH = "/api/app/uploads";
constexpr std::string_view PART_PATH = "/api/app/uploads/addon";

enum class Fate {
  BadName,    // reported, never sent
  Unchanged,  // the site has it, or has a later day's copy
  Send,
};

struct PreparedPart {
  std::string name;
  Fate fate = Fate::Send;
  std::string digest;
  std::string text;  // the canonical JSON, kept only for a part to send
};

// Reads one snapshot and turns it into its parts, each with the digest of its canonical text; on
// the blocking pool. Parts the entry already holds lose their text at once, so a day with one
// changed character keeps one character's text in memory.
std::expected<std::vector<PreparedPart>, std::string> prepare_snapshot(const fs::path& file,
                                                                       const std::string& day,
                                                                       const UploadAccount& entry) {
  // A read failure comes back as the error; upload_day logs it and moves on to the next day.
  auto snapshot = archive::read_json_gz(file);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  base::Value db;
  // Only this member is uploaded. If it is missing, db stays a default Value and cut_parts yields
  // no parts.
  if (base::Value* stored = snapshot->get("zelvikDB")) db = std::move(*stored);
  *snapshot = base::Value();
  scrub_database(db);

  std::vector<Part> parts = cut_parts(std::move(db));
  std::vector<PreparedPart> prepared;
  prepared.reserve(parts.size());
  for (Part& part : parts) {
    PreparedPart& out = prepared.emplace_back();
    out.name = std::move(part.name);
    if (!part_name_accepted(out.name)) {
      out.fate = Fate::BadName;
      // A bad name gets no text or digest and is never recorded, so it is reported again on every
      // run.
      continue;
    }
    write_canonical_json(part.value, out.text);
    part.value = base::Value();
    out.digest = part_digest(out.text);
    const auto sent = entry.parts.find(out.name);
    // Days compare as strings. A stored record counts as unchanged even when it was refused, so an
    // oversized part is not retried until its digest changes.
    if (sent != entry.parts.end() && (sent->second.day > day || sent->second.digest == out.digest)) {
      out.fate = Fate::Unchanged;
      std::string().swap(out.text);
    }
  }
  return prepared;
}

// Whether the site's gate lets this run upload. A 401 has already signed the player out.
enum class Gate { Open, Closed };

// g++ 12 miscompiles some coroutines that co_await inside a condition (seen as an illegal
// instruction on resumption), so every awaited result here is taken into a local first.
class UploadRun {
 public:
  UploadRun(UploadContext& context, account::SiteSession session, fs::path archive,
            std::string today)
      : context_(context),
        session_(std::move(session)),
        archive_(std::move(archive)),
        today_(std::move(today)) {}

  // Any failure to build, send or read the request closes the gate, and the run uploads nothing.
  runtime::Task<Gate> ask_gate() {
    auto request = account::site_request(session_, "GET", GATE_PATH);
    if (!request) {
      uploads_log("uploads switch: " + request.error());
      co_return Gate::Closed;
    }
    request->timeout = UPLOAD_TIME_LIMIT;
    auto answer = co_await send(*request);
    if (!answer) {
      uploads_log("uploads switch: " + answer.error().message);
      co_return Gate::Closed;
    }
    if (answer->status == 401) {
      co_await forced_sign_out();
      co_return Gate::Closed;
    }
    if (answer->status != 200) {
      uploads_log("uploads switch: " + std::to_string(answer->status));
      co_return Gate::Closed;
    }
    // A plain JSON value, read leniently: only a boolean true opens the gate.
    auto body = base::parse_json(answer->body, {.duplicate_keys_last_wins = true});
    if (!body) co_return Gate::Closed;
    const base::Value* enabled = body->get("enabled");
    // Only a boolean true opens it: {"enabled":"true"} or a missing key closes it.
    co_return enabled && enabled->is_bool() && enabled->as_bool() ? Gate::Open : Gate::Closed;
  }

  // Every account folder in name order, every day oldest first, until the run ends.
  runtime::Task<void> upload_all() {
    // Read once per run; each save writes this whole in-memory state back.
    state_ = co_await context_.runtime.blocking([&] { return read_upload_state(archive_); });
    auto folders = co_await context_.runtime.blocking(
        [&] { return archive::list_subfolders(archive_ / "addon"); });
    for (const archive::Subfolder& folder : folders) {
      const bool go_on = co_await upload_account(folder);
      if (!go_on) co_return;
    }
  }

 private:
  // False when the run ended.
  runtime::Task<bool> upload_account(const archive::Subfolder& folder) {
    // The hashed key, not the folder name, is stored and sent.
    const std::string key = upload_account_key(folder.name);
    auto days = co_await context_.runtime.blocking(
        [&] { return archive::list_archive_days(folder.folder); });
    UploadAccount* entry = nullptr;
    for (const archive::ArchiveDay& snapshot : days) {
      // The entry is looked up only when the folder holds at least one day.
      if (!entry) entry = &upload_state_entry(state_, key);
      // Days up to `through` were finished in an earlier run.
      if (entry->through && snapshot.day <= *entry->through) continue;
      const bool go_on = co_await upload_day(key, *entry, snapshot);
      if (!go_on) co_return false;
    }
    co_return true;
  }

  runtime::Task<bool> upload_day(const std::string& key, UploadAccount& entry,
                                 const archive::ArchiveDay& snapshot) {
    const std::string& day = snapshot.day;
    auto parts = co_await context_.runtime.blocking(
        [&] { return prepare_snapshot(snapshot.file, day, entry); });
    if (!parts) {
      uploads_log("uploads " + shown(snapshot.file.string()) + ": unreadable");
      co_return true;
    }
    for (PreparedPart& part : *parts) {
      if (part.fate == Fate::BadName) {
        uploads_log("uploads " + shown(day) + ": part name not accepted");
        continue;
      }
      if (part.fate == Fate::Unchanged) continue;
      // The budget is counted per attempted part across the whole run. Running out ends the run
      // before the day is marked through, so the rest of that day is tried next time.
      if (budget_ == 0) co_return false;
      --budget_;
      const bool go_on = co_await upload_part(key, entry, day, part);
      if (!go_on) co_return false;
    }
    // Today's snapshot may still change, so `through` is not advanced for it; its recorded parts
    // are skipped by digest next run.
    if (day < today_) {
      entry.through = day;
      co_await save_state();
    }
    co_return true;
  }

  // Sends one part, or refuses it here; records it when that is settled. False when the run ends.
  runtime::Task<bool> upload_part(const std::string& key, UploadAccount& entry,
                                  const std::string& day, PreparedPart& part) {
    const std::string where = "uploads " + shown(day) + " " + shown(part.name) + ": ";
    // Taking the text frees the part's copy; the size limit applies to the uncompressed text
    // first.
    std::string text = std::move(part.text);
    if (text.size() > MAX_PART_BYTES) {
      uploads_log(where + std::to_string(text.size()) + " bytes, too large");
      co_await record(entry, part, day, true);
      co_return true;
    }
    auto body = co_await context_.runtime.blocking([&] {
      auto compressed = base::gzip_bytes(text);
      // The uncompressed text is released as soon as the gzip exists.
      std::string().swap(text);
      return compressed;
    });
    if (!body) {
      uploads_log(where + body.error());
      co_await record(entry, part, day, true);
      co_return true;
    }
    if (body->size() > MAX_COMPRESSED_PART_BYTES) {
      uploads_log(where + std::to_string(body->size()) + " bytes compressed, too large");
      co_await record(entry, part, day, true);
      co_return true;
    }

    // The part name is form-encoded, so "characters/Ann-Realm" travels as
    // "characters%2FAnn-Realm".
    const std::string path = std::string(PART_PATH) + "?" +
                             form_query({{"wowAccount", key},
                                         {"day", day},
                                         {"part", part.name},
                                         {"digest", part.digest}});
    auto request = account::site_request(session_, "POST", path);
    if (!request) {
      uploads_log(where + request.error());
      // Failures before or during sending end the run without recording, so the part is tried
      // again next run.
      co_return false;
    }
    request->timeout = UPLOAD_TIME_LIMIT;
    request->headers.push_back({"Content-Type", "application/gzip"});
    request->body = std::move(*body);
    auto answer = co_await send(*request);
    if (!answer) {
      uploads_log(where + answer.error().message);
      co_return false;
    }
    switch (answer->status) {
      case 200:
        co_await record(entry, part, day, false);
        co_return true;
      // The site refused this content. Recording it as refused stops resends until the digest
      // changes.
      case 400:
      case 413:
        uploads_log(where + std::to_string(answer->status));
        co_await record(entry, part, day, true);
        co_return true;
      case 401:
        co_await forced_sign_out();
        co_return false;
      // Ends the run quietly, leaving the part unrecorded.
      case 403:
        co_return false;
      case 429:
        uploads_log("uploads: " + std::string(account::SITE_HOST) +
                    " asked to wait, trying again next time");
        co_return false;
      // Any other status ends the run and leaves the part unrecorded.
      default:
        uploads_log(where + std::to_string(answer->status));
        co_return false;
    }
  }

  runtime::Task<void> record(UploadAccount& entry, PreparedPart& part, const std::string& day,
                             bool refused) {
    // This replaces an older day's record. The digest is moved out, so the part must not be used
    // afterwards.
    entry.parts.insert_or_assign(part.name, UploadSent{day, std::move(part.digest), refused});
    co_await save_state();
  }

  runtime::Task<void> save_state() {
    co_await context_.runtime.blocking([&] { write_upload_state(archive_, state_); });
  }

  runtime::Task<std::expected<net::Response, net::Error>> send(const net::Request& request) {
    // The client is copied into the coroutine's frame before the blocking call uses it.
    auto client = session_.client;
    co_return co_await context_.runtime.blocking(
        [&] { return client->send_capped(request, MAX_SITE_ANSWER_BYTES); });
  }

  runtime::Task<void> forced_sign_out() {
    const bool removed = co_await account::sign_out_if_token(context_.account, session_.token);
    // The change is announced only when this session's token was the one removed.
    if (removed) account::emit_signin_changed(context_.host, context_.account);
  }

  UploadContext& context_;
  const account::SiteSession session_;
  const fs::path archive_;
  const std::string today_;
  UploadState state_;
  // One budget covers every account and day in the run.
  std::size_t budget_ = UPLOAD_BUDGET;
};

}  // namespace

std::string upload_account_key(std::string_view folder_name) {
  // The first 32 hex digits, which is 128 bits, of the folder name's SHA-256. This key is sent as
  // wowAccount.
  return base::sha256_hex(folder_name).substr(0, 32);
}

runtime::Task<void> upload_archives(UploadContext& context) {
  auto session = account::api_session(context.account);
  if (!session) co_return;
  fs::path archive = context.data_dir / "archive";
  // The day name is fixed at the start, so a run that crosses midnight still treats the start day
  // as today.
  const std::uint64_t now = context.runtime.clock().now_unix_secs();
  const addons::ManifestFeatures features = co_await context.manifest_features();
  // With the feature off, the gate is never asked and nothing is read.
  if (!features.archive_uploads) co_return;

  UploadRun run(context, std::move(*session), std::move(archive), archive::day_name(now));
  const Gate gate = co_await run.ask_gate();
  if (gate != Gate::Open) co_return;
  co_await run.upload_all();
}

}  // namespace quorvane::uploads
