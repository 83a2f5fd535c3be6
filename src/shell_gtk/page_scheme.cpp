/*
 * Each page-scheme request is checked against the embedded origin, then looked up by path. Found
 * or not, it ends in finish_request, which hands the body to WebKit as a memory stream with status
 * and headers.
 */
#include "shell_gtk/page_scheme.hpp"

#include <string>

#include "shell/page_assets.hpp"
#include "shell_gtk/gobject_ptr.hpp"

namespace zelvane::shell_gtk {

namespace {

constexpr const char* kNotFoundBody = "Not Found";
constexpr const char* kPlainText = "text/plain";

void on_page_request(WebKitURISchemeRequest* request, gpointer) {
  answer_page_request(request);
}

void finish_request(WebKitURISchemeRequest* request, guint status, const char* reason,
                    const std::string& content_type, std::string body) {
  // Taken before the move below, after which the content of body is unspecified.
  auto size = static_cast<gint64>(body.size());
  // The bytes are not copied: GBytes points into this heap string and deletes it with its last
  // reference, which may come after this function has returned.
  auto* moved = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      moved->data(), moved->size(), [](gpointer text) { delete static_cast<std::string*>(text); },
      moved);
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  // Drops only our reference; the stream holds its own.
  g_bytes_unref(bytes);

  auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  // The module script is only run with a script type; the header and the
  // response's own type agree, so whichever of them WebKit reads says so.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_page_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kPageScheme, on_page_request, nullptr, nullptr);
}

void answer_page_request(WebKitURISchemeRequest* request) {
  std::optional<shell::PageAsset> asset;
  if (std::string uri = webkit_uri_scheme_request_get_uri(request);
      uri.starts_with(std::string(kEmbeddedOrigin) + "/")) {
    asset = shell::load_page_asset(webkit_uri_scheme_request_get_path(request));
  }
  if (!asset) {
    finish_request(request, 404, "Not Found", kPlainText, kNotFoundBody);
    return;
  }
  finish_request(request, 200, "OK", asset->content_type, std::move(asset->bytes));
}

}  // namespace zelvane::shell_gtk
