#include "window/assets.h"

#include <gio/gio.h>

#include <array>
#include <utility>

namespace tf::window {

namespace {

struct MimeType {
  std::string_view extension;
  const char* type;
};

constexpr auto kMimeTypes = std::to_array<MimeType>({
    {".html", "text/html"},
    {".css", "text/css"},
    {".js", "text/javascript"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".json", "application/json"},
    {".woff2", "font/woff2"},
});

// The first matching suffix wins. ".js" does not match "data.json", which ends in ".json", so the
// order of the table is free. Matching is case-sensitive.
const char* mime_type(std::string_view path) {
  for (const MimeType& m : kMimeTypes)
    if (path.ends_with(m.extension)) return m.type;
  return "application/octet-stream";
}

// Inline scripts and styles stay allowed: the page paints its theme from a small script in
// the head before the style sheet loads. Everything else stays on the app's own origin.
constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self' data:; connect-src 'self'; frame-src 'none'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'";

// WebKit does not take ownership of the error, so it is freed here.
void finish_not_found(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_own_uri(uri)) return finish_not_found(request);
  std::string path(webkit_uri_scheme_request_get_path(request));
  // The bare origin and "/" both mean the start page.
  if (path.empty() || path == "/") path = "/index.html";
  // Refuses ".." as a whole path segment, as in "/a/../b" or "/a/.."; a name such as "/a..b"
  // passes.
  if (path.find("/../") != std::string::npos || path.ends_with("/..")) {
    return finish_not_found(request);
  }
  // The path brings its own slash: "/index.html" becomes "/app/tonefold/ui/index.html".
  std::string name = "/app/tonefold/ui" + path;
  GBytes* bytes = g_resources_lookup_data(name.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return finish_not_found(request);

  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, mime_type(path));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response holds its own reference to the stream, and the stream to the bytes, so these
  // three releases drop only this function's references.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

bool is_own_uri(std::string_view uri) {
  std::string_view origin = kOrigin;
  if (!uri.starts_with(origin)) return false;
  uri.remove_prefix(origin.size());
  return uri.empty() || uri.front() == '/' || uri.front() == '?' || uri.front() == '#';
}

void register_asset_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);
  // The app's scheme counts as secure, so the page is a secure context and no
  // mixed-content rules apply.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
}

// The length comes from the resource, so NUL bytes inside it are kept. A missing resource and an
// empty one look the same to the caller.
std::string resource_text(const char* name) {
  std::string full = std::string("/app/tonefold/") + name;
  GBytes* bytes = g_resources_lookup_data(full.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return {};
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data, size);
  g_bytes_unref(bytes);
  return text;
}

}  // namespace tf::window
