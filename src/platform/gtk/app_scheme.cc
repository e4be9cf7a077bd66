/*
 * Serves WebKit's requests for the app scheme. Each request's address is checked against the
 * served hosts. Its path is then resolved either to a file under a page folder or to an embedded
 * asset, and the body goes back with a content type and the page policy header.
 * register_app_scheme builds the shared state once and hands it to WebKit, which passes it back to
 * serve on every request.
 */
#include "platform/gtk/app_scheme.h"

#include <memory>
#include <string_view>
#include <utility>

#include "base/files.h"
#include "platform/gtk/bridge_protocol.h"
#include "platform/gtk/gobject_ptr.h"

namespace quorvane::platform {

namespace {

// The built pages are a few hundred kilobytes; the bound only stops a stray file.
constexpr std::size_t MAX_PAGE_FILE_BYTES = std::size_t{64} << 20;

// The handler data WebKit passes to every request; the policy text is computed once, at
// registration, not per request.
struct SchemeState {
  std::string policy;
  AppSchemeOptions options;
};

// The safety check guarantees a leading slash, so dropping the first character turns
// "/assets/main.js" into a path relative to dir. A read that fails for any reason gives nullopt,
// the same as a refused path.
std::optional<std::string> read_page_file(const std::filesystem::path& dir, std::string_view path) {
  if (!is_safe_page_path(path)) return std::nullopt;
  const auto full = dir / std::filesystem::path(path.substr(1));
  auto bytes = base::read_file(full, MAX_PAGE_FILE_BYTES, base::FinalLink::Refuse);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

bool host_served(const SchemeState& state, std::string_view uri) {
  if (is_app_uri(uri)) return true;
  if (state.options.extra_host.empty()) return false;
  std::string prefix;
  prefix.append(APP_SCHEME).append("://").append(state.options.extra_host).append("/");
  return uri.starts_with(prefix);
}

// Every refusal, whether an unserved host or an absent file, ends the request with the same
// not-found error naming the path. %.*s is used because the view need not be NUL-terminated.
void finish_not_found(WebKitURISchemeRequest* request, std::string_view path) {
  GErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %.*s",
                              static_cast<int>(path.size()), path.data()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& state = *static_cast<const SchemeState*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // A null path is read as empty, so it can still be named in the error.
  std::string_view path = raw_path != nullptr ? raw_path : "";
  if (uri == nullptr || !host_served(state, uri)) return finish_not_found(request, path);

  // With a page folder set, only that folder is served; the embedded assets are not a fallback.
  std::optional<std::string> body = state.options.page_dir
                                        ? read_page_file(*state.options.page_dir, path)
                                        : config::lookup_asset(path);
  if (!body) return finish_not_found(request, path);

  std::string content_type(config::content_type_for(path));
  // For example, "text/html" becomes "text/html; charset=utf-8"; other types are sent unchanged.
  if (content_type.starts_with("text/")) content_type += "; charset=utf-8";

  // The bytes stay in the string until the stream lets go of them.
  auto owned = std::make_unique<std::string>(std::move(*body));
  const auto size = owned->size();
  const char* bytes_data = owned->data();
  // The pointer and size are taken before release(), so the GBytes views the string's own buffer
  // without a copy. The free function deletes the string when the last reference to the bytes
  // goes.
  GBytes* bytes = g_bytes_new_with_free_func(
      bytes_data, size,
      [](gpointer s) { std::unique_ptr<std::string>(static_cast<std::string*>(s)); },
      owned.release());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // The memory stream holds its own reference to the bytes, so this one is dropped here.
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  // Every response carries the policy: an SVG opened as a document could otherwise run script.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", state.policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

// The state pointer is owned by WebKit from here on and freed by the destroy lambda; each call
// builds a fresh state for the scheme on that context.
void register_app_scheme(WebKitWebContext* context, const config::AppConfig& config,
                         AppSchemeOptions options) {
  // Lives as long as the web context, which is the process.
  auto state =
      std::make_unique<SchemeState>(SchemeState{config::page_policy(config), std::move(options)});
  const std::string scheme(APP_SCHEME);
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), serve, state.release(),
      [](gpointer s) { std::unique_ptr<SchemeState>(static_cast<SchemeState*>(s)); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace quorvane::platform
