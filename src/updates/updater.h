#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::updates {

inline constexpr std::string_view TARGET = "linux";
inline constexpr std::string_view ARCH = "x86_64";
inline constexpr std::string_view CURRENT_VERSION = "0.1.17";

// What the updater is built from: the compiled-in updater section, or a test's own.
struct UpdaterSettings {
  // Update-description address templates in order of preference; {{target}}, {{arch}} and
  // {{current_version}} are filled in.
  std::vector<std::string> endpoints;
  // The minisign public-key file, base64.
  std::string pubkey;
  std::string current_version{CURRENT_VERSION};
  // The program file an install replaces; empty means the running program.
  std::filesystem::path program_path{};
};

// One published update, as the description offers it for this platform.
struct UpdateRecord {
  std::string version{};
  std::string notes{};
  std::string pub_date{};
  std::string url{};
  std::string signature{};  // base64 of the minisign signature file
};

using CheckResult = std::expected<std::optional<UpdateRecord>, std::string>;

// Fetches the update description, downloads and verifies packages and installs them. Requests
// block: call it from the blocking pool.
class Updater {
 public:
  // The first endpoint that answers decides: 204 means no update; a description counts as an
  // update only when its version is newer than the running one. An endpoint that fails, answers
  // another status or a description that cannot be read passes on to the next one.
  CheckResult check() const;
  // The package bytes, after the answer's status was checked and the signature verified with the
  // configured public key.
  std::expected<std::string, std::string> download(const UpdateRecord& update) const;
  // Puts the package (the new program file) in place of the program; the caller restarts.
  std::expected<void, std::string> install(const UpdateRecord& update,
                                           std::string_view bytes) const;

 private:
  friend class UpdaterBuilder;
  struct Impl;
  explicit Updater(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

class UpdaterBuilder {
 public:
  // `timeout` bounds each request of the updater, body included.
  UpdaterBuilder(UpdaterSettings settings, std::chrono::milliseconds timeout);

  // Replaces the endpoint list; refused when it is empty or an address is not https (plain http
  // only to a loopback host with a port).
  std::expected<void, std::string> set_endpoints(std::vector<std::string> endpoints);
  // Fails on an endpoint list that cannot be used or a public key that cannot be read.
  std::expected<Updater, std::string> build() const;

 private:
  UpdaterSettings settings_;
  std::chrono::milliseconds timeout_;
};

// The address an endpoint template stands for on this platform.
std::string fill_endpoint(std::string_view endpoint_template, std::string_view current_version);

// Reads an update description: {"version", "notes", "pub_date", "platforms": {"linux-x86_64":
// {"signature", "url"}}}, or the flat form with "signature" and "url" at the top.
std::expected<UpdateRecord, std::string> parse_update_description(std::string_view json);

}  // namespace quorvane::updates
