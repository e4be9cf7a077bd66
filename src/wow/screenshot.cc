#include "wow/screenshot.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/crypto.h"
#include "base/files.h"
#include "base/utf8.h"

namespace quorvane::wow {
namespace {

namespace fs = std::filesystem;

struct Candidate {
  fs::path path;
  std::uint64_t taken_at = 0;
  std::uint64_t size = 0;
  std::string_view mime;
};

std::string_view mime_of(const fs::path& name) {
  std::string ext = name.extension().native();
  if (ext.empty()) return {};
  ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  return {};
}

// Image entries in name order (the listing order used everywhere), with the time and size the
// listing reports. Links and anything that is not a plain file are left out here already; the
// read checks again on the opened file, since the entry can be swapped in between.
std::vector<Candidate> list_candidates(const fs::path& folder) {
  std::vector<Candidate> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    const std::string_view mime = mime_of(entry.path().filename());
    if (mime.empty()) continue;
    std::error_code meta;
    if (entry.is_symlink(meta) || meta) continue;
    const auto time = entry.last_write_time(meta);
    if (meta) continue;
    const auto size = entry.file_size(meta);
    if (meta) continue;
    out.push_back({entry.path(), base::unix_secs_from(time), size, mime});
  }
  std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
    return a.path.filename().native() < b.path.filename().native();
  });
  return out;
}

enum class ReadOutcome { Read, NotAFile, TooLarge };

// Reads at most MAX_SCREENSHOT_BYTES of a regular file without following a final link and without
// blocking on a pipe or a device that took the image's place.
std::expected<ReadOutcome, std::string> read_image(const fs::path& path, std::string& bytes) {
  using Kind = base::ReadError::Kind;
  auto file = base::open_to_read(path, MAX_SCREENSHOT_BYTES, base::FinalLink::Refuse);
  if (!file) {
    if (file.error().kind == Kind::NotAFile) return ReadOutcome::NotAFile;
    if (file.error().kind == Kind::TooLarge) return ReadOutcome::TooLarge;
    return std::unexpected(std::move(file.error().text));
  }
  auto read = base::read_to_end(*file, MAX_SCREENSHOT_BYTES);
  if (!read) {
    // The file grew past the limit while it was read.
    if (read.error().kind == Kind::TooLarge) return ReadOutcome::TooLarge;
    return std::unexpected(std::move(read.error().text));
  }
  bytes = std::move(*read);
  return ReadOutcome::Read;
}

}  // namespace

base::Value screenshot_to_value(const Screenshot& shot) {
  base::Map map;
  map.append("name", shot.name);
  map.append("takenAt", static_cast<std::int64_t>(shot.taken_at));
  map.append("mime", shot.mime);
  map.append("data", shot.data);
  return map;
}

std::expected<std::optional<Screenshot>, std::string> latest_screenshot(
    const fs::path& game, std::uint64_t max_age_secs, std::uint64_t now_unix_secs) {
  std::vector<Candidate> candidates = list_candidates(game / "Screenshots");
  // Newest first; of equal times the one listed later first.
  std::vector<std::size_t> order(candidates.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = order.size() - 1 - i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return candidates[a].taken_at > candidates[b].taken_at;
  });

  for (const std::size_t index : order) {
    const Candidate& chosen = candidates[index];
    // The newest image decides: one too large or too old is not replaced by an older one.
    if (chosen.size > MAX_SCREENSHOT_BYTES) return std::nullopt;
    const std::uint64_t age = now_unix_secs > chosen.taken_at ? now_unix_secs - chosen.taken_at : 0;
    if (age > max_age_secs) return std::nullopt;

    std::string bytes;
    auto read = read_image(chosen.path, bytes);
    if (!read) return std::unexpected(read.error());
    if (*read == ReadOutcome::NotAFile) continue;
    if (*read == ReadOutcome::TooLarge) return std::nullopt;

    Screenshot shot;
    shot.name = base::decode_utf8_lossy(chosen.path.filename().native());
    shot.taken_at = chosen.taken_at;
    shot.mime = std::string(chosen.mime);
    shot.data = base::base64_encode(bytes);
    return shot;
  }
  return std::nullopt;
}

}  // namespace quorvane::wow
