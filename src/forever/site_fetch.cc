/*
 * Turns a failed site call into a SiteFetchError, renders it as one line of debug text, and folds
 * it into the RefreshStop shared by one refresh. A status is sorted into SignedOut, TooMany and
 * Missing, and any other status becomes Other with a context and the JSON error code. Recording an
 * Other error writes "forever {text}" through log_line, and send_site_call runs each request on
 * the blocking pool with a fixed time limit and answer cap.
 */
#include "forever/site_fetch.h"


#include "account/account_log.h"
#include "base/diagnostic_line.h"
#include "base/json.h"

namespace quorvane::forever {

namespace {

void append_escaped_literal(std::string& out, std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  auto unicode_escape = [&](unsigned code) {
    out.append("\\u{");
    if (code >= 0x10) out.push_back(HEX[code >> 4]);
    out.push_back(HEX[code & 0xF]);
    out.push_back('}');
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out.append("\\\"");
        continue;
      case '\\':
        out.append("\\\\");
        continue;
      case '\n':
        out.append("\\n");
        continue;
      case '\r':
        out.append("\\r");
        continue;
      case '\t':
        out.append("\\t");
        continue;
      case '\0':
        out.append("\\0");
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      unicode_escape(c);
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F are control characters too.
      unicode_escape(static_cast<unsigned char>(text[++i]));
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
}

// Answers an empty code when the body is not JSON, has no "error" object, or its "code" is not a
// string; with repeated keys the last one counts.
std::string error_code_of(std::string_view body) {
  auto json = base::parse_json(body, {.duplicate_keys_last_wins = true});
  if (!json) return {};
  const base::Value* error = json->get("error");
  const base::String* code = error ? error->get_string("code") : nullptr;
  return code ? account::escape_controls(*code) : std::string();
}

}  // namespace

std::string debug_text(const SiteFetchError& error) {
  switch (error.kind) {
    case SiteFetchError::Kind::SignedOut:
      return "SignedOut";
    case SiteFetchError::Kind::TooMany:
      return "TooMany";
    case SiteFetchError::Kind::Missing:
      return "Missing";
    case SiteFetchError::Kind::Other:
      break;
  }
  std::string out = "Other(\"";
  append_escaped_literal(out, error.text);
  out.append("\")");
  return out;
}

// When no code is found the text keeps its trailing space, as in "guild eu/a-b: 403 ".
SiteFetchError status_error(int status, std::string_view context, std::string_view body) {
  switch (status) {
    case 401:
      return SiteFetchError::signed_out();
    case 429:
      return SiteFetchError::too_many();
    case 404:
      return SiteFetchError::missing();
    default:
      break;
  }
  return SiteFetchError::other(std::string(context) + ": " + std::to_string(status) + " " +
                               error_code_of(body));
}

// SignedOut is stored unconditionally, so it replaces an earlier ASKED_TO_WAIT.
void RefreshStop::record(const SiteFetchError& error) {
  switch (error.kind) {
    case SiteFetchError::Kind::SignedOut:
      value_.store(SIGNED_OUT);
      break;
    case SiteFetchError::Kind::TooMany: {
      // Compare-exchange from NONE, so a later TooMany can never overwrite SIGNED_OUT.
      std::uint8_t expected = NONE;
      value_.compare_exchange_strong(expected, ASKED_TO_WAIT);
      break;
    }
    case SiteFetchError::Kind::Missing:
      break;
    case SiteFetchError::Kind::Other:
      log_line("forever " + error.text);
      break;
  }
}

runtime::Task<std::expected<net::Response, net::Error>> send_site_call(
    runtime::Runtime& runtime, std::shared_ptr<net::HttpClient> client, net::Request request) {
  // Replaces any timeout the caller set.
  request.timeout = SITE_CALL_TIME_LIMIT;
  co_return co_await runtime.blocking(
      [&] { return client->send_capped(request, SITE_ANSWER_CAP); });
}

void log_line(std::string_view line) {
  base::write_diagnostic_line(line);
}

}  // namespace quorvane::forever
