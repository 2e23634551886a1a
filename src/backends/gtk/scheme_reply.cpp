/*
 * Turns a finished answer into a WebKit response and completes the request with it. Text and byte
 * pieces are each wrapped in a memory stream, and both paths end in respond, which alone builds
 * the headers and hands the response over. A call's reply goes through finish first, so it takes
 * the same path. Nothing is kept between calls.
 */
#include "backends/gtk/scheme_reply.h"

#include <libsoup/soup.h>

#include <utility>

namespace vossel::gtk {

void respond(WebKitURISchemeRequest* request, const std::optional<std::string>& origin, int status,
             const char* content_type, GInputStream* stream, gint64 size,
             const ExtraHeaders& extra_headers) {
  Ref<WebKitURISchemeResponse> response =
      Ref<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream, size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (origin) {
    // The reply, including a refusal, may be read by the caller that sent it; nothing else.
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin->c_str());
    soup_message_headers_append(headers, "Vary", "Origin");
  }
  // Appended after the fixed headers and not replacing them, so an extra Cache-Control would be
  // sent beside no-store.
  for (const auto& [name, value] : extra_headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  // The response takes the headers' reference.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish(WebKitURISchemeRequest* request, const std::optional<std::string>& origin, int status,
            const char* content_type, std::string body, const ExtraHeaders& extra_headers) {
  // Taken before the move below, which leaves body's length unspecified.
  const auto size = static_cast<gint64>(body.size());
  Ref<GBytes> bytes = bytes_taking(std::move(body));
  Ref<GInputStream> stream =
      Ref<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  respond(request, origin, status, content_type, stream.get(), size, extra_headers);
}

void finish_on_wire(WebKitURISchemeRequest* request, const std::optional<std::string>& origin,
                    ReplyOnWire wire) {
  Ref<GInputStream> stream = Ref<GInputStream>::adopt(g_memory_input_stream_new());
  // The pieces are read back in list order as one continuous body, without being joined in memory
  // first.
  for (const Ref<GBytes>& piece : wire.body) {
    g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream.get()), piece.get());
  }
  // A cross-origin script sees only a few basic response headers unless the others are named here;
  // without an origin there is no such reader.
  if (origin) wire.headers.emplace_back("Access-Control-Expose-Headers", kExposedReplyHeaders);
  respond(request, origin, wire.status, wire.content_type.c_str(), stream.get(),
          static_cast<gint64>(wire.size), wire.headers);
}

void finish_reply(WebKitURISchemeRequest* request, const std::optional<std::string>& origin,
                  Reply reply) {
  if (reply.ok()) {
    finish(request, origin, 200, "application/json", std::move(reply.body));
  } else {
    finish(request, origin, 400, "text/plain; charset=utf-8", std::move(reply.body));
  }
}

}  // namespace vossel::gtk
