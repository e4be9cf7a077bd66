#include "addons/download_url.h"

#include <algorithm>
#include <optional>

#include "account/site.h"
#include "addons/manifest_url.h"
#include "config/build_settings.h"
#include "net/url.h"

namespace quorvane::addons {
namespace {

// The scheme and the authority of an absolute URL, the authority split at its last ':'.
struct Authority {
  std::string scheme;  // lower-cased
  std::string host;    // lower-cased
  std::optional<std::string_view> port;
};

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return lower(c); });
  return out;
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_label_char(char c) {
  return is_alpha(c) || is_digit(c) || c == '-';
}

// Printable ASCII without the backslash: the URL standard strips or rewrites the rest (tabs and
// new lines vanish, "\" reads as "/", non-ASCII hosts are mapped), libcurl may not.
bool is_plain_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b > 0x20 && b < 0x7F && c != '\\';
  });
}

std::optional<Authority> read_authority(std::string_view text) {
  if (!is_plain_text(text)) return std::nullopt;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  const std::string_view scheme = text.substr(0, colon);
  if (!std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
      })) {
    return std::nullopt;
  }
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // User info, or something a parser could take for it.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  Authority out{lower(scheme), {}, std::nullopt};
  const std::size_t port_colon = authority.rfind(':');
  std::string_view host = authority.substr(0, port_colon);
  if (port_colon != std::string_view::npos) out.port = authority.substr(port_colon + 1);
  out.host = lower(host);
  return out;
}

// Digits only, with the value 443; an empty port means the default one.
bool is_https_port(std::optional<std::string_view> port) {
  if (!port || port->empty()) return true;
  if (!std::all_of(port->begin(), port->end(), is_digit)) return false;
  const std::size_t first = std::min(port->find_first_not_of('0'), port->size());
  return port->substr(first) == "443";
}

bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f');
}

// The URL standard reads a host whose last label is a number (decimal, octal or "0x" hex) as an
// IPv4 address. `host` is lower-cased.
bool ends_in_number(std::string_view host) {
  const std::string_view last = host.substr(host.rfind('.') + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return last.starts_with("0x") && std::all_of(last.begin() + 2, last.end(), is_hex_digit);
}

bool is_domain_name(std::string_view host) {
  if (host.empty() || ends_in_number(host)) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = host.find('.', start);
    const std::string_view label = host.substr(start, dot - start);
    if (label.empty() || !std::all_of(label.begin(), label.end(), is_label_char)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// One label, a dot, then `parent`.
bool is_one_label_below(std::string_view host, std::string_view parent) {
  if (parent.empty() || host.size() <= parent.size() + 1) return false;
  if (!host.ends_with(parent) || host[host.size() - parent.size() - 1] != '.') return false;
  const std::string_view label = host.substr(0, host.size() - parent.size() - 1);
  return std::all_of(label.begin(), label.end(), is_label_char);
}

bool is_allowed_https(std::string_view text, const Authority& a, const DownloadHosts& hosts) {
  if (a.scheme != "https" || !is_https_port(a.port) || !is_domain_name(a.host)) return false;
  const bool listed = a.host == hosts.site_host || is_one_label_below(a.host, hosts.site_host) ||
                      (!hosts.bucket_host.empty() && a.host == hosts.bucket_host) ||
                      is_one_label_below(a.host, hosts.blob_domain);
  if (!listed) return false;
  // libcurl must read the same text as a request to the same place.
  const auto curl = net::url_parts(text);
  return curl && curl->scheme == "https" && lower(curl->host) == a.host && !curl->has_user &&
         !curl->has_password && is_https_port(curl->port);
}

bool is_loopback_origin(std::string_view text, const Authority& a, const DownloadHosts& hosts) {
  if (hosts.loopback_origin.empty()) return false;
  const std::string_view origin = hosts.loopback_origin;
  // Scheme, host and port exactly as the accepted manifest address wrote them.
  if (!text.starts_with(origin)) return false;
  const std::string_view after = text.substr(origin.size());
  if (!after.empty() && after.find_first_of("/?#") != 0) return false;
  const auto door = net::url_parts(origin);
  const auto curl = net::url_parts(text);
  return a.scheme == "http" && door && curl && curl->scheme == "http" && curl->host == door->host &&
         curl->port == door->port && !curl->has_user && !curl->has_password;
}

}  // namespace

DownloadHosts built_in_download_hosts() {
  return DownloadHosts{std::string(account::SITE_HOST),
                       std::string(config::addons_bucket_host_setting()),
                       std::string(config::addons_blob_domain_setting()),
                       {}};
}

const DownloadHosts& download_hosts() {
  static const DownloadHosts hosts = [] {
    DownloadHosts built = built_in_download_hosts();
    built.loopback_origin = loopback_origin_of(manifest_url());
    return built;
  }();
  return hosts;
}

bool is_allowed_download_url(std::string_view text, const DownloadHosts& hosts) {
  const auto authority = read_authority(text);
  if (!authority) return false;
  return is_allowed_https(text, *authority, hosts) || is_loopback_origin(text, *authority, hosts);
}

bool is_allowed_download_url(std::string_view text) {
  return is_allowed_download_url(text, download_hosts());
}

}  // namespace quorvane::addons
