#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/value.h"

// "upload-state.json" in the archive folder: what the archive uploads have sent, per account key
// and part. It is the uploads' only memory between runs, so it is written after every part the
// site took (or refused) and after every day that is done; a missing or invalid file only costs
// sending parts again, never losing one.
//
// File form: compact JSON, keys in ascending byte order at every level:
//   {"accounts":{KEY:{"parts":{NAME:{"day":D,"digest":H[,"refused":true]}},"through":D|null}}}
namespace quorvane::uploads {

// The last upload of one part.
struct UploadSent {
  std::string day;     // the snapshot day it was sent from, or refused at
  std::string digest;  // SHA-256 of its canonical JSON, 64 lower-case hex digits
  bool refused = false;
  friend bool operator==(const UploadSent&, const UploadSent&) = default;
};

struct UploadAccount {
  // Every snapshot of this day or earlier is done and never opened again.
  std::optional<std::string> through;
  std::map<std::string, UploadSent, std::less<>> parts;
  friend bool operator==(const UploadAccount&, const UploadAccount&) = default;
};

struct UploadState {
  std::map<std::string, UploadAccount, std::less<>> accounts;
  friend bool operator==(const UploadState&, const UploadState&) = default;
};

inline constexpr std::string_view UPLOAD_STATE_FILE = "upload-state.json";

// Record readers over a parsed value: unknown keys are ignored and missing optional ones take
// their defaults; a wrong type, or a record without "day" or "digest", is an error.
std::expected<UploadSent, std::string> read_upload_sent(const base::Value& value);
std::expected<UploadAccount, std::string> read_upload_state_account(const base::Value& value);
// The whole file's text; a key given twice anywhere is an error too.
std::expected<UploadState, std::string> parse_upload_state(std::string_view text);

// The state in `archive_folder`; empty when the file is missing, unreadable or invalid in any way.
UploadState read_upload_state(const std::filesystem::path& archive_folder);

// The file's exact bytes.
std::string upload_state_text(const UploadState& state);
// Writes the file atomically; a failure is written to stderr as "uploads {path}: {error}" and the
// caller goes on with the state it holds.
void write_upload_state(const std::filesystem::path& archive_folder, const UploadState& state);

// The entry of `key`, inserted empty when absent.
UploadAccount& upload_state_entry(UploadState& state, std::string_view key);

}  // namespace quorvane::uploads
