/*
 * Reads the sightings ledger from an archive folder into a `SightingsLedger`, checking each
 * member's type and returning the first problem as a message. `parse_ledger_text` builds the whole
 * JSON document and hands each top-level member to `read_root_member`, which sends it to the
 * reader for that member. `find_ledger_delivery` instead streams the text as JSON events into
 * `DeliveryFinder`. That finder applies the same rules without ever building `sent` or `known`,
 * and it keeps only the one delivery state asked for. Of the functions here, only
 * `load_sightings_ledger` writes: when the secret read is not valid, it puts in a fresh one and
 * saves the ledger.
 */
#include <filesystem>
#include <optional>
#include <vector>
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

// Both readers build their errors through this helper, so they refuse with the same wording, e.g.
// "invalid type for `secret`, expected a string".
std::unexpected<std::string> invalid_type(std::string_view key, std::string_view expected) {
  return std::unexpected("invalid type for `" + std::string(key) + "`, expected " +
                         std::string(expected));
}

std::unexpected<std::string> missing_field(std::string_view key) {
  return std::unexpected("missing field `" + std::string(key) + "`");
}

// Only what `unsigned_integer` gives exactly is accepted; the tests expect -1, 1.5 and
// 18446744073709551616 to be refused.
Result read_unsigned(const Value& v, std::string_view key, std::uint64_t& out) {
  auto exact = v.unsigned_integer();
  if (!exact) return invalid_type(key, "an unsigned integer");
  out = *exact;
  return {};
}

// The string is moved out of `v`, so `v` must not be read as a string again.
Result read_string(Value& v, std::string_view key, std::string& out) {
  if (!v.is_string()) return invalid_type(key, "a string");
  out = std::move(v.as_string());
  return {};
}

// Only the container is checked; a checkpoint may be any JSON value and is moved out of the
// document.
Result read_checkpoints(Value& v, std::string_view key, Checkpoints& out) {
  if (!v.is_map()) return invalid_type(key, "an object");
  for (auto& [record_key, checkpoint] : v.as_map()) {
    out.insert_or_assign(std::string(record_key), std::move(checkpoint));
  }
  return {};
}

// Serves both `sent` and a delivery's `rejected`. An error inside any stream names the outer
// `key`, not the stream.
Result read_stream_checkpoints(Value& v, std::string_view key,
                               std::map<std::string, Checkpoints, std::less<>>& out) {
  if (!v.is_map()) return invalid_type(key, "an object");
  for (auto& [stream_key, checkpoints] : v.as_map()) {
    // Each stream is read into a fresh map and stored only when whole, so a stream that fails
    // leaves nothing of itself in `out`.
    Checkpoints inner;
    if (auto r = read_checkpoints(checkpoints, key, inner); !r) return r;
    out.insert_or_assign(std::string(stream_key), std::move(inner));
  }
  return {};
}

Result read_batch(Value& v, Batch& out) {
  // A batch that is not an object is reported under "pending", the member whose list holds it.
  if (!v.is_map()) return invalid_type("pending", "a list of batches");
  Value* body = v.get("body");
  if (body == nullptr) return missing_field("body");
  out.body = std::move(*body);
  Value* checkpoints = v.get("checkpoints");
  if (checkpoints == nullptr) return missing_field("checkpoints");
  if (!checkpoints->is_list()) return invalid_type("checkpoints", "a list of pairs");
  out.checkpoints.reserve(checkpoints->as_list().size());
  for (Value& pair : checkpoints->as_list()) {
    // Each pair must be exactly [string, any value], so ["a"] or [1, x] is refused.
    if (!pair.is_list() || pair.as_list().size() != 2 || !pair.as_list()[0].is_string()) {
      return invalid_type("checkpoints", "a list of [record key, checkpoint] pairs");
    }
    out.checkpoints.emplace_back(std::move(pair.as_list()[0].as_string()),
                                 std::move(pair.as_list()[1]));
  }
  // `created` may be absent, and then `out.created` keeps whatever it held; null or any other
  // non-unsigned value is refused.
  if (const Value* created = v.get("created"))
    return read_unsigned(*created, "created", out.created);
  return {};
}

Result read_pending(Value& v, std::map<std::string, std::vector<Batch>, std::less<>>& out) {
  if (!v.is_map()) return invalid_type("pending", "an object");
  for (auto& [stream_key, queue] : v.as_map()) {
    if (!queue.is_list()) return invalid_type("pending", "a list of batches");
    // The vector is sized first and each batch is filled in place, so an error returns before the
    // stream's queue is stored.
    std::vector<Batch> batches(queue.as_list().size());
    for (std::size_t i = 0; i < batches.size(); ++i) {
      if (auto r = read_batch(queue.as_list()[i], batches[i]); !r) return r;
    }
    out.insert_or_assign(std::string(stream_key), std::move(batches));
  }
  return {};
}

Result read_delivery(Value& v, Delivery& out) {
  if (!v.is_map()) return invalid_type("delivery", "an object");
  // Members are read in the file's order. A key not listed leaves `r` successful and is skipped.
  for (auto& [key, member] : v.as_map()) {
    Result r;
    if (key == "pending") {
      r = read_pending(member, out.pending);
    } else if (key == "rejected") {
      r = read_stream_checkpoints(member, key, out.rejected);
    } else if (key == "first_drop") {
      // This check is done inline, and any non-boolean, 1 included, is refused.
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
      // A null leaves `last_accepted` empty. Any other value must be an unsigned integer, so the
      // string "5" is refused.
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
    // Each entry must be a two-element list whose second element is a list; the first element is
    // then checked as the fetch time.
    if (!entry.is_list() || entry.as_list().size() != 2 || !entry.as_list()[1].is_list()) {
      return invalid_type("known", "a [fetch time, record keys] pair");
    }
    KnownRecords known;
    if (auto r = read_unsigned(entry.as_list()[0], "known", known.fetched_at); !r) return r;
    base::List& keys = entry.as_list()[1].as_list();
    known.keys.reserve(keys.size());
    for (Value& key : keys) {
      if (!key.is_string()) return invalid_type("known", "a list of strings");
      known.keys.emplace_back(key.as_string());
    }
    out.insert_or_assign(std::string(build_locale), std::move(known));
  }
  return {};
}

// Called once for each top-level member, in file order: by `parse_ledger_text` on the ledger it
// fills, and by `DeliveryFinder` on a scratch ledger that is then dropped.
Result read_root_member(const std::string& key, Value& member, SightingsLedger& out) {
  if (key == "secret") return read_string(member, key, out.secret);
  if (key == "sent") return read_stream_checkpoints(member, key, out.sent);
  if (key == "synced") {
    if (!member.is_map()) return invalid_type(key, "an object");
    for (auto& [synced_key, seq] : member.as_map()) {
      std::uint64_t value = 0;
      if (auto r = read_unsigned(seq, key, value); !r) return r;
      out.synced.insert_or_assign(std::string(synced_key), value);
    }
    return {};
  }
  if (key == "wanted") {
    if (!member.is_list()) return invalid_type(key, "a list of integers");
    out.wanted.reserve(member.as_list().size());
    for (const Value& id : member.as_list()) {
      // `is_int` refuses 2.0, so only whole-number literals pass.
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
      out.delivery.insert_or_assign(std::string(delivery_key), std::move(delivery));
    }
    return {};
  }
  return {};  // members this program does not know are left alone
}


// Builds the value of one member from its parts, for the members that are checked by the rules
// above once whole. The reader in front of it has already made the JSON checks.
class ValueAssembler {
 public:
  // Opens a container; every value put after this goes into it until the matching `end`.
  void begin(Value container) { open_.push_back({std::move(container), {}}); }
  // The key waits on the innermost open map until the next value is put.
  void key(std::string_view k) { open_.back().key = std::string(k); }
  void scalar(Value v) { put(std::move(v)); }
  void end() {
    // The finished container is popped first and then put into its parent, or it becomes the
    // result if nothing is left open.
    Value done = std::move(open_.back().container);
    open_.pop_back();
    put(std::move(done));
  }
  // Holds the result once the outermost `end`, or a lone scalar, has put it, and moves it out.
  Value take() { return std::move(root_); }

 private:
  struct Open {
    Value container;
    std::string key;
  };
  // With nothing open, the value becomes the result. Otherwise it joins the innermost container,
  // and for a map it goes under the key given last.
  void put(Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
    } else if (open_.back().container.is_list()) {
      open_.back().container.as_list().push_back(std::move(v));
    } else {
      open_.back().container.as_map().append(std::move(open_.back().key), std::move(v));
    }
  }
  std::vector<Open> open_;
  Value root_;
};

// Checks a whole ledger text as `parse_ledger_text` does while keeping one delivery state.
//
// `sent` and `known`, the large members, are checked part by part and never built. Every other
// member the ledger knows, and each delivery state in turn, is built alone, checked by the
// loader's own rules and dropped, but for the state asked for.
class DeliveryFinder final : public base::JsonEvents {
 public:
  // `wanted` is a view, so the caller's key must outlive the finder; `find_ledger_delivery` keeps
  // it alive for the whole read.
  explicit DeliveryFinder(std::string_view wanted) : wanted_(wanted) {}

  // Both kinds of container go through `open`, which checks where the container stands and counts
  // depth.
  bool begin_list() override { return open(Value(base::List{})); }
  bool begin_map() override { return open(Value(base::Map{})); }

  // At depth 1 a key names the root member, and at depth 2 under `delivery` it names the state
  // about to be captured. Inside a capture every key goes to the assembler.
  bool key(std::string_view k) override {
    if (capturing()) {
      assembler_.key(k);
    } else if (depth_ == 1) {
      root_key_ = std::string(k);
    } else if (depth_ == 2 && member_ == Member::Delivery) {
      delivery_key_ = std::string(k);
    }
    return true;
  }

  bool scalar(Value v) override {
    // Outside a capture, a scalar is only checked for where it stands and is then dropped. `place`
    // may start a capture, as for a scalar `secret` or delivery state, and then the scalar is
    // captured; because it stands at the capture depth, it also ends the capture at once.
    if (!capturing() && !place(&v)) return false;
    if (!capturing()) return true;
    assembler_.scalar(std::move(v));
    return depth_ != capture_depth_ || finish_capture();
  }

  bool end() override {
    // `depth_` is lowered first, so it names the level where the closed container stood.
    --depth_;
    if (capturing()) {
      assembler_.end();
      return depth_ != capture_depth_ || finish_capture();
    }
    // Closing a `known` pair with fewer than two elements, e.g. [1], is refused here, because
    // `place` only sees elements that exist.
    if (depth_ == 2 && member_ == Member::Known && known_items_ != 2) {
      return fail(invalid_type("known", "a [fetch time, record keys] pair"));
    }
    return true;
  }

  std::string error() const override { return error_; }

  // Empty when no delivery state had the wanted key.
  std::optional<Delivery> take() { return std::move(found_); }

 private:
  // Which root member is being walked. Skip is for unknown members; Sent and Known are checked
  // piece by piece; Delivery states are captured one at a time; Build members are captured whole.
  enum class Member { Skip, Sent, Known, Delivery, Build };
  // The depth value that means no capture is in progress.
  static constexpr std::size_t NOT_CAPTURING = std::size_t(-1);

  bool capturing() const { return capture_depth_ != NOT_CAPTURING; }

  // The place is checked before `++depth_`, so a container is judged by where it stands. If
  // `place` starts a capture, this very container becomes the root of the value being built.
  bool open(Value container) {
    if (!capturing() && !place(&container)) return false;
    if (capturing()) assembler_.begin(std::move(container));
    ++depth_;
    return true;
  }

  // Where a value stands in the ledger decides what it may be; a member checked whole starts
  // being built here.
  bool place(const Value* v) {
    // Depth 0 is the document itself, 1 a root member's value, 2 a stream, a `known` entry or a
    // delivery state, 3 a checkpoint or a pair element, and 4 an item of a `known` key list.
    const bool is_map = v->is_map();
    switch (depth_) {
      case 0:
        if (!is_map) return fail(std::unexpected<std::string>("invalid type: expected an object"));
        return true;
      case 1:
        return place_member(is_map);
      case 2:
        if (member_ == Member::Sent && !is_map) return fail(invalid_type("sent", "an object"));
        if (member_ == Member::Known) {
          if (!v->is_list()) return fail(invalid_type("known", "a [fetch time, record keys] pair"));
          known_items_ = 0;
        }
        // Each delivery state is captured whole from here and checked by `read_delivery` once it
        // closes.
        if (member_ == Member::Delivery) capture_depth_ = depth_;
        return true;
      case 3:
        if (member_ != Member::Known) return true;
        ++known_items_;
        // The first element of a pair must be the fetch time. A container there also fails
        // `unsigned_integer`, as in [[],[]].
        if (known_items_ == 1) {
          std::uint64_t at = 0;
          return check(read_unsigned(*v, "known", at));
        }
        // The second element must be the key list, and any third element is refused.
        if (known_items_ == 2 && v->is_list()) return true;
        return fail(invalid_type("known", "a [fetch time, record keys] pair"));
      case 4:
        // For `known`, depth 4 holds only key-list items, because a container as the first element
        // has already failed.
        if (member_ == Member::Known && !v->is_string()) {
          return fail(invalid_type("known", "a list of strings"));
        }
        return true;
      default:
        return true;
    }
  }

  // `sent`, `known` and `delivery` must be objects here. The small known members are captured
  // whole from this value, so their own type checks come from `read_root_member`.
  bool place_member(bool is_map) {
    if (root_key_ == "sent" || root_key_ == "known" || root_key_ == "delivery") {
      if (!is_map) return fail(invalid_type(root_key_, "an object"));
      member_ = root_key_ == "sent"    ? Member::Sent
                : root_key_ == "known" ? Member::Known
                                       : Member::Delivery;
      return true;
    }
    if (root_key_ == "secret" || root_key_ == "synced" || root_key_ == "wanted" ||
        root_key_ == "wanted_at" || root_key_ == "paused_until") {
      member_ = Member::Build;
      capture_depth_ = depth_;
      return true;
    }
    member_ = Member::Skip;  // members this program does not know are left alone
    return true;
  }

  bool finish_capture() {
    // The capture is cleared first, so that the next value is placed normally again.
    capture_depth_ = NOT_CAPTURING;
    Value built = assembler_.take();
    if (member_ == Member::Build) {
      SightingsLedger scratch;
      // A built member is checked on a scratch ledger and thrown away.
      return check(read_root_member(root_key_, built, scratch));
    }
    Delivery delivery;
    if (!check(read_delivery(built, delivery))) return false;
    // Every state is checked, but only the one under the wanted key is kept.
    if (delivery_key_ == wanted_) found_ = std::move(delivery);
    return true;
  }

  bool check(const Result& r) { return r ? true : fail(std::unexpected(r.error())); }
  // Records the message for `error()` and returns false.
  bool fail(std::unexpected<std::string> why) {
    error_ = std::move(why.error());
    return false;
  }

  std::string_view wanted_;
  std::size_t depth_ = 0;
  Member member_ = Member::Skip;
  std::string root_key_;
  std::string delivery_key_;
  // How many elements of the current `known` pair have been seen.
  std::size_t known_items_ = 0;
  // The depth whose value is being built, or NOT_CAPTURING.
  std::size_t capture_depth_ = NOT_CAPTURING;
  ValueAssembler assembler_;
  std::optional<Delivery> found_;
  std::string error_;
};

fs::path ledger_path(const fs::path& archive_dir) {
  return archive_dir / LEDGER_FILE_NAME;
}

// A read failure that means there is no ledger yet, as opposed to one we cannot read. A dangling
// link is a file that is there.
bool ledger_missing(const fs::path& path) {
  // `symlink_status` looks at the link itself, so a dangling link reports a symlink and counts as
  // present. Given `ec`, it reports not_found instead of throwing when nothing is there.
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  return status.type() == fs::file_type::not_found;
}

}  // namespace

bool valid_ledger_secret(std::string_view secret) {
  // Accepts 32 to 64 lowercase hex characters. Uppercase letters or any other character fail.
  if (secret.size() < 32 || secret.size() > 64) return false;
  for (char c : secret) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string new_ledger_secret() {
  // Sixteen random bytes become 32 lowercase hex characters, the shortest length
  // `valid_ledger_secret` accepts.
  const std::string bytes = base::random_bytes(16);
  return base::hex_lower({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

std::expected<SightingsLedger, std::string> parse_ledger_text(std::string_view text) {
  auto doc = base::parse_json(text, {.max_depth = LEDGER_MAX_DEPTH});
  if (!doc) return std::unexpected(std::move(doc.error()));
  // A valid document whose top level is not an object, such as "[]" or "5", is refused here.
  if (!doc->is_map()) return std::unexpected("invalid type: expected an object");
  SightingsLedger ledger;
  for (auto& [key, member] : doc->as_map()) {
    // The first member that fails ends the read, and no partial ledger is returned.
    if (auto r = read_root_member(std::string(key), member, ledger); !r) {
      return std::unexpected(r.error());
    }
  }
  return ledger;
}

std::expected<std::optional<Delivery>, std::string> find_ledger_delivery(
    std::string_view text, std::string_view delivery_key) {
  DeliveryFinder finder(delivery_key);
  // Only a failed read is an error. A valid ledger without the wanted state gives an empty
  // optional.
  if (auto read = base::read_json_events(text, finder, {.max_depth = LEDGER_MAX_DEPTH}); !read) {
    return std::unexpected(std::move(read.error()));
  }
  return finder.take();
}

std::expected<std::optional<Delivery>, std::string> read_ledger_delivery(
    const fs::path& archive_dir, std::string_view delivery_key) {
  auto file = base::open_to_read(ledger_path(archive_dir), MAX_LEDGER_BYTES);
  if (!file) {
    // When there is no file there is no state, which is not an error; every other failure to open
    // is returned.
    if (file.error().kind == base::ReadError::Kind::Missing) return std::nullopt;
    return std::unexpected(std::move(file.error().text));
  }
  auto text = base::read_to_end(*file, MAX_LEDGER_BYTES);
  // The same size bound is given again for the read itself.
  if (!text) return std::unexpected(std::move(text.error().text));
  return find_ledger_delivery(*text, delivery_key);
}

std::expected<SightingsLedger, std::string> read_sightings_ledger(const fs::path& archive_dir) {
  const fs::path path = ledger_path(archive_dir);
  auto text = base::read_file(path, MAX_LEDGER_BYTES);
  if (!text) {
    // An empty ledger comes back only when the path is truly absent; a folder or a dangling link
    // there stays an error.
    if (ledger_missing(path)) return SightingsLedger{};
    return std::unexpected(std::move(text.error()));
  }
  return parse_ledger_text(*text);
}

std::expected<SightingsLedger, std::string> load_sightings_ledger(const fs::path& archive_dir) {
  auto ledger = read_sightings_ledger(archive_dir);
  // A read error passes through, and nothing is written.
  if (!ledger) return ledger;
  if (valid_ledger_secret(ledger->secret)) return ledger;
  // The new secret is saved at once, so the next load finds it. If the save fails, the load fails
  // too.
  ledger->secret = new_ledger_secret();
  if (auto saved = save_sightings_ledger(archive_dir, *ledger); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  return ledger;
}

}  // namespace quorvane::sightings
