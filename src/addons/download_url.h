#pragma once

#include <string>
#include <string_view>

// The rule every add-on transfer obeys: which addresses packages, file lists and files may be
// downloaded from, redirect hops included.
namespace quorvane::addons {

// The hosts of the rule. Domain names in lower case.
struct DownloadHosts {
  std::string site_host;    // the product site; it and its one-label sub-domains
  std::string bucket_host;  // an object-storage bucket host, itself only
  std::string blob_domain;  // a blob-storage domain; its one-label sub-domains only
  // "http://127.0.0.1:PORT" as written, or empty. Set only from an accepted plain-http loopback
  // QUORVANE_ADDONS_URL, so that tests can serve packages from their own fake host; nothing else
  // widens the rule.
  std::string loopback_origin;
};

// The built-in hosts (the site host and the build's bucket and blob settings), without the
// loopback origin.
DownloadHosts built_in_download_hosts();
// This process's: the built-in hosts and the loopback origin of manifest_url().
const DownloadHosts& download_hosts();

// True when `text` may be requested for an add-on download under `hosts`: an absolute "https" URL
// without user name or password, on port 443 (written out or not), whose host is a domain name
// (never an IP address) that is the site host, one label (ASCII letters, digits, hyphens) in front
// of it, the bucket host, or one label in front of the blob domain; or a URL of exactly the
// loopback origin. Host names compare case-insensitively, as the URL standard lower-cases them.
//
// The text checked is the text handed to libcurl, so the two must agree on what it names: the
// rule reads the authority itself, refuses anything a URL parser could read two ways (white space,
// control and non-ASCII bytes, backslashes, percent signs in the host, "@" anywhere before the
// path), and then requires libcurl's reading of the same text to name the same scheme, host and
// port. Pure and thread-safe.
bool is_allowed_download_url(std::string_view text, const DownloadHosts& hosts);
// Under download_hosts().
bool is_allowed_download_url(std::string_view text);

}  // namespace quorvane::addons
