#include "net/url.h"

#include <curl/curl.h>

#include <memory>
#include <utility>
#include <vector>

namespace quorvane::net {
namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};

using ParsedUrl = UrlParts;

std::optional<std::string> get_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) return std::nullopt;
  std::unique_ptr<char, CurlFree> owner(raw);
  return std::string(raw);
}

// Parses with libcurl's own URL parser, so what we check is exactly what a request would use.
// Only schemes libcurl supports are accepted.
std::optional<ParsedUrl> parse(std::string_view text) {
  // curl_url_set needs a terminated string; an embedded NUL would silently cut the text short.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  CurlUrl url(curl_url());
  if (!url) return std::nullopt;
  const std::string owned(text);
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return std::nullopt;
  ParsedUrl parsed;
  auto scheme = get_part(url.get(), CURLUPART_SCHEME);
  auto host = get_part(url.get(), CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  parsed.scheme = std::move(*scheme);
  parsed.host = std::move(*host);
  parsed.port = get_part(url.get(), CURLUPART_PORT);
  parsed.has_user = get_part(url.get(), CURLUPART_USER).has_value();
  parsed.has_password = get_part(url.get(), CURLUPART_PASSWORD).has_value();
  return parsed;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Decodes one UTF-8 sequence at `pos`; answers the code point and its length, or none when the
// bytes are not well-formed UTF-8 (overlong forms and surrogates included).
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return std::pair{char32_t{lead}, std::size_t{1}};
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((lead & 0xE0) == 0xC0) {
    len = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (pos + len > s.size()) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return std::pair{cp, len};
}

// The Unicode White_Space property.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Trims white space from both ends; none when the text is not valid UTF-8.
std::optional<std::string_view> trim_white_space(std::string_view text) {
  std::vector<std::pair<std::size_t, char32_t>> starts;  // offset of each code point
  for (std::size_t pos = 0; pos < text.size();) {
    auto decoded = decode_at(text, pos);
    if (!decoded) return std::nullopt;
    starts.emplace_back(pos, decoded->first);
    pos += decoded->second;
  }
  std::size_t first = 0;
  std::size_t last = starts.size();
  while (first < last && is_white_space(starts[first].second)) ++first;
  while (last > first && is_white_space(starts[last - 1].second)) --last;
  if (first == last) return std::string_view{};
  const std::size_t begin = starts[first].first;
  const std::size_t end = last < starts.size() ? starts[last].first : text.size();
  return text.substr(begin, end - begin);
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "https") return "443";
  if (scheme == "http") return "80";
  return {};
}

}  // namespace

std::optional<UrlParts> url_parts(std::string_view url) {
  return parse(url);
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
  if (base.find('\0') != std::string_view::npos || reference.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  CurlUrl url(curl_url());
  if (!url) return std::nullopt;
  const std::string owned_base(base);
  const std::string owned_reference(reference);
  if (curl_url_set(url.get(), CURLUPART_URL, owned_base.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  // With a URL already set, libcurl resolves a relative one against it.
  if (curl_url_set(url.get(), CURLUPART_URL, owned_reference.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return get_part(url.get(), CURLUPART_URL);
}

std::optional<std::string> check_override_url(std::string_view raw) {
  const auto trimmed = trim_white_space(raw);
  if (!trimmed) return std::nullopt;
  const std::string_view text = *trimmed;

  // The scheme is compared as written (the parser would lower-case it).
  const bool https = text.starts_with("https://");
  const bool http = text.starts_with("http://");
  if (!https && !http) return std::nullopt;

  const auto parsed = parse(text);
  if (!parsed || parsed->host.empty()) return std::nullopt;
  if (http) {
    if (parsed->scheme != "http") return std::nullopt;
    if (parsed->host != "localhost" && parsed->host != "127.0.0.1") return std::nullopt;
    if (!parsed->port || parsed->has_user || parsed->has_password) return std::nullopt;
    // Belt and braces: any '@' in the authority is user info, however the parser reads it.
    const std::string_view rest = text.substr(std::string_view("http://").size());
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    // The host must be the very text after "http://", not something a parser pieced together.
    if (!authority.starts_with(parsed->host + ":")) return std::nullopt;
  } else if (parsed->scheme != "https") {
    return std::nullopt;
  }
  return std::string(text);
}

bool is_loopback_http(std::string_view url) {
  const auto parsed = parse(url);
  if (!parsed || parsed->scheme != "http") return false;
  const std::string host = ascii_lower(parsed->host);
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

bool may_send_credentials(std::string_view url) {
  const auto parsed = parse(url);
  if (!parsed) return false;
  if (parsed->scheme == "https") return !parsed->host.empty();
  return is_loopback_http(url);
}

std::string url_origin(std::string_view url) {
  const auto parsed = parse(url);
  if (!parsed || parsed->host.empty()) return {};
  std::string origin = ascii_lower(parsed->scheme) + "://" + ascii_lower(parsed->host);
  if (parsed->port && *parsed->port != default_port(parsed->scheme)) {
    origin += ':';
    origin += *parsed->port;
  }
  return origin;
}

std::string url_encode_component(std::string_view text) {
  static constexpr std::string_view HEX_DIGITS = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                            (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += HEX_DIGITS[b >> 4];
      out += HEX_DIGITS[b & 0x0F];
    }
  }
  return out;
}

}  // namespace quorvane::net
