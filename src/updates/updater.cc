/*
 * Turns update settings into a working updater and runs its three steps. The builder fills each
 * endpoint template, refuses any address that is not secure and checks that the key decodes to a
 * minisign key file, then shares one immutable Impl between copies of the Updater. check asks the
 * filled addresses in order for a JSON description, download fetches and verifies the package it
 * names, and install writes the bytes over the program file. Every request goes through the one
 * client with a size cap and the configured timeout.
 */
#include "updates/updater.h"

#include "base/crypto.h"
#include "base/escape_controls.h"
#include "base/json.h"
#include "net/http_client.h"
#include "net/url.h"
#include "updates/minisign.h"
#include "updates/program_file.h"
#include "updates/restart.h"
#include "updates/version.h"

namespace quorvane::updates {

namespace {

// A description is a few hundred bytes; a package is one program file.
constexpr std::size_t MAX_DESCRIPTION_BYTES = 1 << 20;
// 512 << 20 is 536870912 bytes (512 MiB); the description cap above is 1 << 20, 1 MiB. Starting
// from size_t keeps the shift in the wide type.
constexpr std::size_t MAX_PACKAGE_BYTES = std::size_t{512} << 20;
// Only an upper bound for connecting: Impl connects within the smaller of this and the request
// timeout. So a 10 s timeout connects within 10 s and a 60 s one within 15 s, while the whole
// request, body included, still gets the full timeout.
constexpr std::chrono::milliseconds MAX_CONNECT_TIMEOUT{15000};

std::string platform_key() {
  return std::string(TARGET) + "-" + std::string(ARCH);
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text, so a replacement that itself contains the pattern
  // is not expanded again.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Only https, or plain http to this machine: the updater never fetches over an insecure transport.
std::optional<std::string> secure_address(std::string_view address) {
  auto checked = net::check_override_url(address);
  // The checked form must equal the input exactly, so an address the checker would rewrite counts
  // as insecure as well.
  if (!checked || *checked != address) return std::nullopt;
  return checked;
}

std::expected<std::string, std::string> text_member(const base::Value& object, std::string_view key,
                                                    bool required) {
  const base::Value* v = object.get(key);
  // A JSON null counts as absent: an optional member becomes empty text, a required one an error.
  if (v == nullptr || v->is_null()) {
    if (required)
      return std::unexpected("the update description has no `" + std::string(key) + "`");
    return std::string();
  }
  if (!v->is_string()) {
    return std::unexpected("the update description's `" + std::string(key) + "` is not text");
  }
  return std::string(v->as_string());
}

}  // namespace

struct Updater::Impl {
  std::vector<std::string> addresses;
  std::string pubkey;
  std::string current_version;
  std::filesystem::path program_path;
  std::chrono::milliseconds timeout;
  net::HttpClient client;

  explicit Impl(std::chrono::milliseconds timeout)
      : timeout(timeout),
        client(net::ClientOptions{.connect_timeout = std::min(timeout, MAX_CONNECT_TIMEOUT)}) {}

  net::Request request(std::string url, std::string_view accept) const {
    net::Request req;
    req.url = std::move(url);
    req.headers.push_back({"Accept", std::string(accept)});
    req.timeout = timeout;
    return req;
  }
};

std::string fill_endpoint(std::string_view endpoint_template, std::string_view current_version) {
  std::string address(endpoint_template);
  replace_all(address, "{{target}}", TARGET);
  replace_all(address, "{{arch}}", ARCH);
  replace_all(address, "{{current_version}}", current_version);
  return address;
}

std::expected<UpdateRecord, std::string> parse_update_description(std::string_view json) {
  auto doc = base::parse_json(json);
  if (!doc) return std::unexpected("the update description is not valid JSON: " + doc.error());
  if (!doc->is_map()) return std::unexpected("the update description is not an object");

  UpdateRecord record;
  auto version = text_member(*doc, "version", true);
  if (!version) return std::unexpected(version.error());
  record.version = std::move(*version);
  auto notes = text_member(*doc, "notes", false);
  if (!notes) return std::unexpected(notes.error());
  record.notes = std::move(*notes);
  auto pub_date = text_member(*doc, "pub_date", false);
  if (!pub_date) return std::unexpected(pub_date.error());
  record.pub_date = std::move(*pub_date);

  // Without "platforms" the flat form is read, with url and signature at the top level. With it,
  // only this platform's entry is used, and a platforms value that is not an object, null
  // included, is an error.
  const base::Value* package = &*doc;
  if (const base::Value* platforms = doc->get("platforms")) {
    package = platforms->is_map() ? platforms->get(platform_key()) : nullptr;
    if (package == nullptr || !package->is_map()) {
      return std::unexpected("the update description has no package for " + platform_key());
    }
  }
  auto url = text_member(*package, "url", true);
  if (!url) return std::unexpected(url.error());
  record.url = std::move(*url);
  auto signature = text_member(*package, "signature", true);
  if (!signature) return std::unexpected(signature.error());
  record.signature = std::move(*signature);
  return record;
}

// Endpoints are tried in build order. A 204 ends the check at once as no update. A transport
// failure, another failing status, an unreadable description or a non-semantic version moves on,
// and the final error names only the last reason. An equal or older version also ends the check
// with no update. The starting message appears only with no addresses, which build refuses.
CheckResult Updater::check() const {
  std::string last_error = "no endpoint to ask";
  for (const auto& address : impl_->addresses) {
    auto response = impl_->client.send_capped(impl_->request(address, "application/json"),
                                              MAX_DESCRIPTION_BYTES);
    if (!response) {
      last_error = response.error().message;
      continue;
    }
    if (response->status == 204) return std::nullopt;
    if (!response->success()) {
      last_error = "the update description request failed with status: " + response->status_text();
      continue;
    }
    auto record = parse_update_description(response->body);
    if (!record) {
      last_error = record.error();
      continue;
    }
    auto newer = is_newer_version(record->version, impl_->current_version);
    if (!newer) {
      last_error = "the update description's version is not a semantic version: " +
                   base::escape_controls(record->version);
      continue;
    }
    if (!*newer) return std::nullopt;
    return std::move(*record);
  }
  return std::unexpected("no valid update description could be fetched: " + last_error);
}

std::expected<std::string, std::string> Updater::download(const UpdateRecord& update) const {
  // The package address comes from the description, so it is checked before any request; an
  // insecure one is never fetched.
  auto address = secure_address(update.url);
  if (!address)
    return std::unexpected("the package address is not a secure address: " +
                           base::escape_controls(update.url));
  auto response = impl_->client.send_capped(impl_->request(*address, "application/octet-stream"),
                                            MAX_PACKAGE_BYTES);
  if (!response) return std::unexpected(response.error().message);
  if (!response->success()) {
    return std::unexpected("Download request failed with status: " + response->status_text());
  }
  // Verification runs on the whole response body before anything is returned, so download never
  // hands back bytes that failed it.
  if (auto verified = verify_minisign(response->body, impl_->pubkey, update.signature); !verified) {
    return std::unexpected(verified.error());
  }
  return std::move(response->body);
}

std::expected<void, std::string> Updater::install(const UpdateRecord&,
                                                  std::string_view bytes) const {
  std::filesystem::path target = impl_->program_path;
  if (target.empty()) {
    auto running = running_program_path();
    if (!running) return std::unexpected(running.error());
    target = std::move(*running);
  }
  return replace_program_file(target, bytes);
}

UpdaterBuilder::UpdaterBuilder(UpdaterSettings settings, std::chrono::milliseconds timeout)
    : settings_(std::move(settings)), timeout_(timeout) {}

std::expected<void, std::string> UpdaterBuilder::set_endpoints(std::vector<std::string> endpoints) {
  if (endpoints.empty()) return std::unexpected("the updater needs at least one endpoint");
  for (const auto& endpoint : endpoints) {
    // Templates are checked after filling, in the form that will be requested, but they are stored
    // unfilled; build fills them again.
    if (!secure_address(fill_endpoint(endpoint, settings_.current_version))) {
      return std::unexpected("the updater endpoint is not a secure address: " + endpoint);
    }
  }
  settings_.endpoints = std::move(endpoints);
  return {};
}

std::expected<Updater, std::string> UpdaterBuilder::build() const {
  auto impl = std::make_shared<Updater::Impl>(timeout_);
  if (settings_.endpoints.empty())
    return std::unexpected("the updater needs at least one endpoint");
  // build repeats the endpoint checks because settings given to the constructor never went through
  // set_endpoints.
  for (const auto& endpoint : settings_.endpoints) {
    std::string address = fill_endpoint(endpoint, settings_.current_version);
    if (!secure_address(address)) {
      return std::unexpected("the updater endpoint is not a secure address: " + endpoint);
    }
    impl->addresses.push_back(std::move(address));
  }
  // A key that cannot be read would refuse every package; say so now rather than after a download.
  auto decoded = base::base64_decode(settings_.pubkey);
  // Only the base64 layer and the first-line prefix are checked here; the full key is used by
  // verify_minisign during download.
  if (!decoded || !decoded->starts_with("untrusted comment: ")) {
    return std::unexpected("the updater's public key is not a minisign public key");
  }
  impl->pubkey = settings_.pubkey;
  impl->current_version = settings_.current_version;
  impl->program_path = settings_.program_path;
  return Updater(std::move(impl));
}

}  // namespace quorvane::updates
