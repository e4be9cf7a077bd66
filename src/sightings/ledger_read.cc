#include <filesystem>
#include <system_error>

#include "base/crypto.h"
#include "base/files.h"
#include "base/json.h"
#include "sightings/ledger.h"

namespace quorvane::sightings {

namespace {

using base::Value;
namespace fs = std::filesystem;

// Far above what a delivery state queues; a larger file is refused rather than read.
constexpr std::size_t MAX_LEDGER_BYTES = std::size_t{512} << 20;
// The ledger's own levels plus a record nested as deep as the Lua reader allows (200).
constexpr std::size_t LEDGER_MAX_DEPTH = 512;

using Result = std::expected<void, std::string>;

std::unexpected<std::string> invalid_type(std::string_view key, std::string_view expected) {
  return std::unexpected("invalid type for `" + std::string(key) + "`, expected " +
                         std::string(expected));
}

std::unexpected<std::string> missing_field(std::string_view key) {
  return std::unexpected("missing field `" + std::string(key) + "`");
}

Result read_unsigned(const Value& v, std::string_view key, std::uint64_t& out) {
  auto exact = v.unsigned_integer();
  if (!exact) return invalid_type(key, "an unsigned integer");
  out = *exact;
  return {};
}

Result read_string(Value& v, std::string_view key, std::string& out) {
  if (!v.is_string()) return invalid_type(key, "a string");
  out = std::move(v.as_string());
  return {};
}

Result read_checkpoints(Value& v, std::string_view key, Checkpoints& out) {
  if (!v.is_map()) return invalid_type(key, "an object");
  for (auto& [record_key, checkpoint] : v.as_map()) {
    out.insert_or_assign(record_key, std::move(checkpoint));
  }
  return {};
}

Result read_stream_checkpoints(Value& v, std::string_view key,
                               std::map<std::string, Checkpoints, std::less<>>& out) {
  if (!v.is_map()) return invalid_type(key, "an object");
  for (auto& [stream_key, checkpoints] : v.as_map()) {
    Checkpoints inner;
    if (auto r = read_checkpoints(checkpoints, key, inner); !r) return r;
    out.insert_or_assign(stream_key, std::move(inner));
  }
  return {};
}

Result read_batch(Value& v, Batch& out) {
  if (!v.is_map()) return invalid_type("pending", "a list of batches");
  Value* body = v.get("body");
  if (body == nullptr) return missing_field("body");
  out.body = std::move(*body);
  Value* checkpoints = v.get("checkpoints");
  if (checkpoints == nullptr) return missing_field("checkpoints");
  if (!checkpoints->is_list()) return invalid_type("checkpoints", "a list of pairs");
  out.checkpoints.reserve(checkpoints->as_list().size());
  for (Value& pair : checkpoints->as_list()) {
    if (!pair.is_list() || pair.as_list().size() != 2 || !pair.as_list()[0].is_string()) {
      return invalid_type("checkpoints", "a list of [record key, checkpoint] pairs");
    }
    out.checkpoints.emplace_back(std::move(pair.as_list()[0].as_string()),
                                 std::move(pair.as_list()[1]));
  }
  if (const Value* created = v.get("created"))
    return read_unsigned(*created, "created", out.created);
  return {};
}

Result read_pending(Value& v, std::map<std::string, std::vector<Batch>, std::less<>>& out) {
  if (!v.is_map()) return invalid_type("pending", "an object");
  for (auto& [stream_key, queue] : v.as_map()) {
    if (!queue.is_list()) return invalid_type("pending", "a list of batches");
    std::vector<Batch> batches(queue.as_list().size());
    for (std::size_t i = 0; i < batches.size(); ++i) {
      if (auto r = read_batch(queue.as_list()[i], batches[i]); !r) return r;
    }
    out.insert_or_assign(stream_key, std::move(batches));
  }
  return {};
}

Result read_delivery(Value& v, Delivery& out) {
  if (!v.is_map()) return invalid_type("delivery", "an object");
  for (auto& [key, member] : v.as_map()) {
    Result r;
    if (key == "pending") {
      r = read_pending(member, out.pending);
    } else if (key == "rejected") {
      r = read_stream_checkpoints(member, key, out.rejected);
    } else if (key == "first_drop") {
      if (!member.is_bool()) return invalid_type(key, "a boolean");
      out.first_drop = member.as_bool();
    } else if (key == "off_until") {
      r = read_unsigned(member, key, out.off_until);
    } else if (key == "enough_until") {
      r = read_unsigned(member, key, out.enough_until);
    } else if (key == "on_until") {
      r = read_unsigned(member, key, out.on_until);
    } else if (key == "regular_pause") {
      r = read_unsigned(member, key, out.regular_pause);
    } else if (key == "discovery_pause") {
      r = read_unsigned(member, key, out.discovery_pause);
    } else if (key == "last_regular") {
      r = read_string(member, key, out.last_regular);
    } else if (key == "last_discovery") {
      r = read_string(member, key, out.last_discovery);
    } else if (key == "last_accepted") {
      if (!member.is_null()) {
        std::uint64_t at = 0;
        r = read_unsigned(member, key, at);
        out.last_accepted = at;
      }
    } else if (key == "status") {
      r = read_string(member, key, out.status);
    }
    if (!r) return r;
  }
  return {};
}

Result read_known(Value& v, std::map<std::string, KnownRecords, std::less<>>& out) {
  if (!v.is_map()) return invalid_type("known", "an object");
  for (auto& [build_locale, entry] : v.as_map()) {
    if (!entry.is_list() || entry.as_list().size() != 2 || !entry.as_list()[1].is_list()) {
      return invalid_type("known", "a [fetch time, record keys] pair");
    }
    KnownRecords known;
    if (auto r = read_unsigned(entry.as_list()[0], "known", known.fetched_at); !r) return r;
    base::List& keys = entry.as_list()[1].as_list();
    known.keys.reserve(keys.size());
    for (Value& key : keys) {
      if (!key.is_string()) return invalid_type("known", "a list of strings");
      known.keys.push_back(std::move(key.as_string()));
    }
    out.insert_or_assign(build_locale, std::move(known));
  }
  return {};
}

Result read_root_member(const std::string& key, Value& member, SightingsLedger& out) {
  if (key == "secret") return read_string(member, key, out.secret);
  if (key == "sent") return read_stream_checkpoints(member, key, out.sent);
  if (key == "synced") {
    if (!member.is_map()) return invalid_type(key, "an object");
    for (auto& [synced_key, seq] : member.as_map()) {
      std::uint64_t value = 0;
      if (auto r = read_unsigned(seq, key, value); !r) return r;
      out.synced.insert_or_assign(synced_key, value);
    }
    return {};
  }
  if (key == "wanted") {
    if (!member.is_list()) return invalid_type(key, "a list of integers");
    out.wanted.reserve(member.as_list().size());
    for (const Value& id : member.as_list()) {
      if (!id.is_int()) return invalid_type(key, "a list of integers");
      out.wanted.push_back(id.as_int());
    }
    return {};
  }
  if (key == "wanted_at") return read_unsigned(member, key, out.wanted_at);
  if (key == "known") return read_known(member, out.known);
  if (key == "paused_until") return read_unsigned(member, key, out.paused_until);
  if (key == "delivery") {
    if (!member.is_map()) return invalid_type(key, "an object");
    for (auto& [delivery_key, state] : member.as_map()) {
      Delivery delivery;
      if (auto r = read_delivery(state, delivery); !r) return r;
      out.delivery.insert_or_assign(delivery_key, std::move(delivery));
    }
    return {};
  }
  return {};  // members this program does not know are left alone
}

fs::path ledger_path(const fs::path& archive_dir) {
  return archive_dir / LEDGER_FILE_NAME;
}

// A read failure that means there is no ledger yet, as opposed to one we cannot read. A dangling
// link is a file that is there.
bool ledger_missing(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  return status.type() == fs::file_type::not_found;
}

}  // namespace

bool valid_ledger_secret(std::string_view secret) {
  if (secret.size() < 32 || secret.size() > 64) return false;
  for (char c : secret) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string new_ledger_secret() {
  const std::string bytes = base::random_bytes(16);
  return base::hex_lower({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::expected<SightingsLedger, std::string> parse_ledger_text(std::string_view text) {
  auto doc = base::parse_json(text, {.max_depth = LEDGER_MAX_DEPTH});
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (!doc->is_map()) return std::unexpected("invalid type: expected an object");
  SightingsLedger ledger;
  for (auto& [key, member] : doc->as_map()) {
    if (auto r = read_root_member(key, member, ledger); !r) return std::unexpected(r.error());
  }
  return ledger;
}

std::expected<SightingsLedger, std::string> read_sightings_ledger(const fs::path& archive_dir) {
  const fs::path path = ledger_path(archive_dir);
  auto text = base::read_file(path, MAX_LEDGER_BYTES);
  if (!text) {
    if (ledger_missing(path)) return SightingsLedger{};
    return std::unexpected(std::move(text.error()));
  }
  return parse_ledger_text(*text);
}

std::expected<SightingsLedger, std::string> load_sightings_ledger(const fs::path& archive_dir) {
  auto ledger = read_sightings_ledger(archive_dir);
  if (!ledger) return ledger;
  if (valid_ledger_secret(ledger->secret)) return ledger;
  ledger->secret = new_ledger_secret();
  if (auto saved = save_sightings_ledger(archive_dir, *ledger); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return ledger;
}

}  // namespace quorvane::sightings
