#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "addons/download_url.h"
#include "net/http_client.h"

// The HTTP client every add-on transfer goes through: the manifest, file lists, changed files and
// package archives. It sends the application's User-Agent, gives up connecting after 15 seconds,
// never asks for a compressed answer (lengths and digests are of the package bytes), and follows
// redirects itself, hop by hop, under download_redirect_policy. Requests block: call it from the
// blocking pool. One client may serve several threads at once.
namespace quorvane::addons {

// The most redirects one request follows.
inline constexpr std::size_t MAX_REDIRECTS = 4;

// Whether to follow a redirect to `next` (absolute, resolved against the address that answered)
// after `earlier` addresses of the chain were requested, the first one included: not after more
// than four of them, and only to an address the rule allows.
bool download_redirect_policy(std::size_t earlier, std::string_view next,
                              const DownloadHosts& hosts);

class AddonsClient {
 public:
  // Called once with the final response's status and headers (body empty) and the address that
  // gave it, before any of its body; false stops the transfer there.
  using OnHead = std::function<bool(const net::Response& head, std::string_view url)>;
  using OnChunk = std::function<bool(std::string_view piece)>;

  explicit AddonsClient(DownloadHosts hosts);

  const DownloadHosts& hosts() const { return hosts_; }
  bool allows(std::string_view url) const { return is_allowed_download_url(url, hosts_); }

  // A GET of `url` (not itself checked: callers check what they must) with its redirects: a 301,
  // 302, 303, 307 or 308 with a Location is followed when the policy allows the resolved target;
  // otherwise that answer is the final one. `timeout` bounds the whole exchange, every hop and
  // the body included. The body goes to `on_chunk`; more than `max_bytes` of it fails as
  // TooLarge. Answers the final response without its body, or the transport's error (Cancelled
  // when `on_head` or `on_chunk` stopped it).
  std::expected<net::Response, net::Error> get(std::string url, std::chrono::milliseconds timeout,
                                               std::size_t max_bytes, const OnHead& on_head,
                                               const OnChunk& on_chunk) const;

 private:
  DownloadHosts hosts_;
  net::HttpClient http_;
};

// A new client for the process's hosts (download_hosts()), each call with its own connections.
// Fails only when libcurl cannot start at all, which does not depend on input: callers treat it
// as fatal ("http client: …").
std::expected<std::shared_ptr<AddonsClient>, std::string> addons_http_client();

}  // namespace quorvane::addons
