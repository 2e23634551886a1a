#include "backends/gtk/bridge.h"

#include <gio/gunixinputstream.h>

#include <cerrno>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backends/gtk/message_road.h"
#include "backends/gtk/request_body.h"
#include "backends/gtk/scheme_reply.h"
#include "base/file_system.h"
#include "base/json_writer.h"
#include "config/local_pages.h"
#include "embedded/vossel_bridge_js.h"
#include "embedded/vossel_bridge_world_js.h"

namespace vossel::gtk {
namespace {

// The name of the script world where the bridge's own script runs.
constexpr const char* kBridgeWorld = "vossel-bridge";

// The road of the facilities' operations, on the scheme ("/shell/window.inner_size") and on the
// fast road ("shell/window.inner_size") alike; what follows is the registry's name.
constexpr std::string_view kOperationRoad = "shell/";

// How long a page may keep the answer to a preflight. The mark's header makes every call from the
// web app's https origin one that CORS has a browser first ask about with OPTIONS. WebKitGTK 2.50
// sends the app's scheme no such request (measured), but an engine that does may keep the answer,
// so that only the first call to an address pays that round trip.
constexpr int kPreflightMaxAgeSeconds = 600;

// The local pages' origin. Their own requests to the scheme carry no Origin header; their
// requests to the loopback server carry this one.
std::string page_origin(const std::optional<std::string>& origin) {
  return origin ? *origin : std::string(kScheme) + "://localhost";
}

// The table of a ticket's byte arrays: the query's "parts" value, exactly as the page wrote it.
std::string part_table_of(WebKitURISchemeRequest* request) {
  Ref<GUri> uri = Ref<GUri>::adopt(
      g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr));
  if (!uri) return {};
  const char* query = g_uri_get_query(uri.get());
  const std::string_view text = query != nullptr ? query : "";
  return text.starts_with("parts=") ? std::string(text.substr(6)) : std::string();
}

// The bytes as text, by their length: a NUL among them is a character of the text, not its end.
std::string text_of(GBytes* bytes) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return data == nullptr ? std::string() : std::string(data, size);
}

// A ticket's answer: its token, and where the loopback server takes its bytes (null when the
// server could not be started; the scheme then takes them).
std::string ticket_text(const std::string& token, const Result<std::string>& loopback) {
  std::string ticket;
  JsonWriter writer(ticket);
  writer.begin_object().key("token").string(token).key("loopback");
  if (loopback) {
    writer.string(*loopback + "/bytes/" + token);
  } else {
    writer.null();
  }
  writer.end_object();
  return ticket;
}

// The name in a road's path, percent-decoded; a name that does not decode is empty, which no row
// bears. "%00" is a NUL of the name, which then names no row, rather than the name's end.
std::string unescaped(std::string_view rest) {
  Ref<GBytes> text = Ref<GBytes>::adopt(
      g_uri_unescape_bytes(rest.data(), static_cast<gssize>(rest.size()), nullptr, nullptr));
  return text ? text_of(text.get()) : "";
}

std::string embedded_text(std::span<const std::uint8_t> source) {
  return std::string(reinterpret_cast<const char*>(source.data()), source.size());
}

}  // namespace

Bridge::Bridge(SecurityConfig security, platform::ClickedLinks clicked_links, BridgeMark mark,
               const WindowList& windows, Registry& registry, GlibMainThread& main_thread)
    : security_(std::move(security)),
      mark_(std::move(mark)),
      windows_(windows),
      registry_(registry),
      main_thread_(main_thread),
      loopback_(byte_calls_,
                [this](PendingByteCall call, std::vector<BytePart> parts,
                       std::function<void(Reply)> answer) {
                  // From the loopback server's thread to the main thread, which owns the windows
                  // and the command handler; the call's buffers travel along without being copied.
                  auto arrived =
                      std::make_shared<std::pair<PendingByteCall, std::vector<BytePart>>>(
                          std::move(call), std::move(parts));
                  (void)main_thread_.run([this, arrived, answer = std::move(answer)] {
                    run_byte_call(std::move(arrived->first), std::move(arrived->second), answer);
                  });
                }),
      messages_(byte_calls_, main_thread_,
                [this](PendingByteCall call, std::vector<BytePart> parts,
                       std::function<void(Reply)> answer) {
                  run_byte_call(std::move(call), std::move(parts), std::move(answer));
                }) {
  const bool open_clicked_links = clicked_links == platform::ClickedLinks::open_in_default_app;
  bridge_script_ = embedded_text(embedded::vossel_bridge_js());
  // The mark is an argument of the script's outermost function, so it lives only in that
  // function's closure: no page script can reach the function, nor read it from the text of any
  // function it can reach.
  std::string settings;
  JsonWriter(settings)
      .string(security_.web_app_origin)
      .boolean(open_clicked_links)
      .string(kBridgeMarkHeader)
      .string(mark_.text())
      .integer(static_cast<std::int64_t>(MessageRoad::kSliceBytes));
  bridge_script_ += "(" + settings + ");";
  std::string origins;
  JsonWriter list(origins);
  list.begin_array();
  for (const auto& origin : allowed_page_origins(security_)) list.string(origin);
  list.end_array();
  world_script_ = embedded_text(embedded::vossel_bridge_world_js());
  world_script_ += "(" + origins + ");";
}

void Bridge::serve_on(WebKitWebContext* context) {
  web_context_ = context;
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* manager = webkit_web_context_get_security_manager(context);
  // Secure, so that https pages may call it without mixed-content blocking; CORS-enabled, so
  // that their fetches carry an Origin header that the permission check can trust.
  webkit_security_manager_register_uri_scheme_as_secure(manager, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(manager, kScheme);
}

Ref<WebKitUserContentManager> Bridge::content_for_window() {
  auto content = Ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  auto bridge = Ref<WebKitUserScript>::adopt(
      webkit_user_script_new(bridge_script_.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), bridge.get());
  auto world = Ref<WebKitUserScript>::adopt(webkit_user_script_new_for_world(
      world_script_.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), world.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "vossel",
                                                                         kBridgeWorld);
  g_signal_connect(content.get(), "script-message-with-reply-received::vossel",
                   G_CALLBACK(on_script_message), this);
  return content;
}

void Bridge::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<Bridge*>(self)->handle_request(request);
}

gboolean Bridge::on_script_message(WebKitUserContentManager* content, JSCValue* message,
                                   WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<Bridge*>(self)->handle_message(content, message, reply);
  return TRUE;
}

void Bridge::handle_request(WebKitURISchemeRequest* request) {
  const std::string method = webkit_uri_scheme_request_get_http_method(request);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  const auto origin = request_header(request, "Origin");

  if (method == "OPTIONS") {
    finish(request, origin, 204, "text/plain", "",
           {{"Access-Control-Allow-Methods", "POST"},
            {"Access-Control-Allow-Headers", "Content-Type, " + std::string(kBridgeMarkHeader)},
            {"Access-Control-Max-Age", std::to_string(kPreflightMaxAgeSeconds)}});
    return;
  }
  if (method == "POST") {
    take_post(request, path, origin);
    return;
  }
  auto page = serve_local_page(path, security_);
  if (!page) {
    finish(request, origin, 404, "text/plain; charset=utf-8", "Not found");
    return;
  }
  finish(request, std::nullopt, 200, page->content_type.c_str(), std::move(page->html),
         {{"Content-Security-Policy", page->content_security_policy}});
}

void Bridge::take_post(WebKitURISchemeRequest* request, const std::string& path,
                       const std::optional<std::string>& origin) {
  // Each road of a POST, told by the beginning of its path after the "/"; the rest of the path
  // is what the road's handler reads (a name, or a token).
  struct Route {
    std::string_view prefix;
    void (Bridge::*take)(WebKitURISchemeRequest*, std::string_view rest,
                         const std::optional<std::string>& origin);
  };
  static constexpr Route kRoutes[] = {
      // A command whose arguments are all in the JSON text.
      {"ipc/", &Bridge::take_command},
      // A command whose byte arrays follow on their own (see byte_calls.h).
      {"ticket/", &Bridge::issue_ticket},
      // Those byte arrays, under the ticket's token.
      {"bytes/", &Bridge::receive_bytes},
      // A facility's operation, by the registry's name.
      {kOperationRoad, &Bridge::take_operation},
  };
  const std::string_view road = std::string_view(path).substr(path.starts_with('/') ? 1 : 0);
  for (const Route& route : kRoutes) {
    if (!road.starts_with(route.prefix)) continue;
    (this->*route.take)(request, road.substr(route.prefix.size()), origin);
    return;
  }
  finish_reply(request, origin, Reply::message("Unknown request " + path));
}

void Bridge::handle_message(WebKitUserContentManager* content, JSCValue* message,
                            WebKitScriptMessageReply* reply) {
  MessageReply pending{Ref<WebKitScriptMessageReply>::retain(reply),
                       Ref<JSCContext>::retain(jsc_value_get_context(message))};
  const auto text_at = [&](guint index) -> std::optional<std::string> {
    Ref<JSCValue> item =
        Ref<JSCValue>::adopt(jsc_value_object_get_property_at_index(message, index));
    if (!item || !jsc_value_is_string(item.get())) return std::nullopt;
    // Whole, by its length: a NUL inside a name or the arguments' text is part of it, so that a
    // name compares exactly and arguments with a NUL fail to decode rather than end there.
    Ref<GBytes> text = Ref<GBytes>::adopt(jsc_value_to_string_as_bytes(item.get()));
    return text_of(text.get());
  };
  auto name = text_at(0);
  auto args = text_at(1);
  // Messages of the message road have a third item; a call has two.
  if (name && args && text_at(2)) {
    take_road_message(content, message, std::move(pending));
    return;
  }
  if (!name || !args) {
    pending.send(Reply::message("The call could not be read"));
    return;
  }
  // Command names never hold a "/".
  const Named named = name->starts_with(kOperationRoad) ? Named::operation : Named::command;
  if (named == Named::operation) name->erase(0, kOperationRoad.size());
  // Only the bridge's own world can send these, and it exists only in frames whose origin may
  // call; the registry still checks that the window may.
  std::shared_ptr<WebviewWindow> caller = windows_.by_content(content);
  Responder responder([this, pending](Reply outcome) mutable {
    (void)main_thread_.run([pending = std::exchange(pending, {}),
                            outcome = std::move(outcome)]() mutable { pending.send(outcome); });
  });
  registry_.handle(Invocation{*name, ArgsText(std::move(*args)), caller, std::move(responder)},
                   Caller{CallRoad::bridge_world, std::nullopt, named});
}

void Bridge::take_command(WebKitURISchemeRequest* request, std::string_view rest,
                          const std::optional<std::string>& origin) {
  handle_call(request, unescaped(rest), Named::command, origin);
}

void Bridge::take_operation(WebKitURISchemeRequest* request, std::string_view rest,
                            const std::optional<std::string>& origin) {
  handle_call(request, unescaped(rest), Named::operation, origin);
}

void Bridge::handle_call(WebKitURISchemeRequest* request, const std::string& name, Named named,
                         const std::optional<std::string>& origin) {
  auto caller = windows_.by_webview(webkit_uri_scheme_request_get_web_view(request));
  const Caller from{CallRoad::scheme, origin, named};
  // A caller that may not call learns nothing from its body, and its body is never touched.
  if (auto refused = registry_.refusal(Invocation{name, ArgsText(), caller, Responder()}, from)) {
    finish_reply(request, origin, std::move(*refused));
    return;
  }
  auto args = arguments_of(request);
  if (!args) {
    finish_reply(request, origin, Reply::message(args.error()));
    return;
  }
  const Operation* row = Registry::find(name);
  if (row == nullptr || row->reply != ReplyKind::lines) {
    // A dialog's request stays open while the dialog is; the user's answer finishes it.
    registry_.handle(Invocation{name, std::move(*args), caller, reply_later(request, origin)},
                     from);
    return;
  }
  auto stream =
      registry_.open_stream(Invocation{name, std::move(*args), caller, Responder()}, from);
  if (!stream) {
    finish_reply(request, origin, Reply::message(stream.error()));
    return;
  }
  Ref<GInputStream> body =
      Ref<GInputStream>::adopt(g_unix_input_stream_new(stream->release(), TRUE));
  respond(request, origin, 200, "application/x-ndjson", body.get(), -1);
}

Result<InvocationArgs> Bridge::arguments_of(WebKitURISchemeRequest* request) const {
  const auto content_type = request_header(request, "Content-Type");
  if (content_type && content_type->rfind("application/octet-stream", 0) == 0) {
    // Every call refuses a raw body, whatever it holds, so a raw body (a whole file, it may be)
    // is not read at all. A page's own one is refused as every other body of a page's own is,
    // rather than answered as the bridge's would be.
    if (!sent_by_bridge(request_header(request, kBridgeMarkHeader), mark_)) {
      return fail(std::string(kUnreadableBody));
    }
    return InvocationArgs(BinaryBody{});
  }
  auto body = read_text_body(request, mark_);
  if (!body) return body.failure();
  return InvocationArgs(std::move(*body));
}

void Bridge::issue_ticket(WebKitURISchemeRequest* request, std::string_view rest,
                          const std::optional<std::string>& origin) {
  const std::string name = unescaped(rest);
  auto caller = windows_.by_webview(webkit_uri_scheme_request_get_web_view(request));
  // The call waits for its bytes; the registry checks its caller now, with the origin.
  if (auto refused = registry_.refusal(Invocation{name, ArgsText(), caller, Responder()},
                                       Caller{CallRoad::scheme, origin, Named::command})) {
    finish_reply(request, origin, std::move(*refused));
    return;
  }
  auto parts = parse_part_table(part_table_of(request));
  if (!parts) {
    finish_reply(request, origin, Reply::message("The call could not be read: " + parts.error()));
    return;
  }
  auto args = read_text_body(request, mark_);
  if (!args) {
    finish_reply(request, origin, Reply::message(args.error()));
    return;
  }
  grant_ticket(
      PendingByteCall{name, page_origin(origin), caller, std::move(*args), std::move(*parts)},
      [this, request = Ref<WebKitURISchemeRequest>::retain(request), origin](Reply reply) {
        finish_reply(request.get(), origin, std::move(reply));
      });
}

void Bridge::grant_ticket(PendingByteCall call, std::function<void(Reply)> answer) {
  auto token = byte_calls_.add(std::move(call));
  if (!token) {
    answer(Reply::message(token.error()));
    return;
  }
  // Without the loopback server the page still has the scheme, or the message road, for the
  // bytes.
  loopback_.open(
      [this](GTlsCertificate* certificate) {
        webkit_web_context_allow_tls_certificate_for_host(web_context_, certificate, "127.0.0.1");
      },
      [this, answer = std::move(answer), token = *token](Result<std::string> loopback) mutable {
        // The answer, and the last reference to what it holds, go to the main thread.
        (void)main_thread_.run(
            [answer = std::move(answer), ticket = ticket_text(token, loopback)]() mutable {
              answer(Reply::value(std::move(ticket)));
            });
      });
}

void Bridge::take_road_message(WebKitUserContentManager* content, JSCValue* message,
                               MessageReply reply) {
  std::vector<std::string> items;
  for (guint index = 0;; ++index) {
    Ref<JSCValue> item =
        Ref<JSCValue>::adopt(jsc_value_object_get_property_at_index(message, index));
    if (!item || !jsc_value_is_string(item.get())) break;
    Ref<GBytes> text = Ref<GBytes>::adopt(jsc_value_to_string_as_bytes(item.get()));
    items.push_back(text_of(text.get()));
  }
  // Each kind with its number of items, the calling frame's origin last.
  const std::string& kind = items.front();
  const auto shaped = [&](std::size_t count) { return items.size() == count; };
  std::shared_ptr<WebviewWindow> caller = windows_.by_content(content);
  const std::string& origin = items.back();
  const auto operation_of = [&](const std::string& name) {
    return Caller{CallRoad::bridge_world, std::nullopt,
                  name.starts_with(kOperationRoad) ? Named::operation : Named::command};
  };
  if (kind == "open" && shaped(4)) {
    // ["open", arguments' text, name, origin]: a row that answers with a stream of lines. The
    // name comes last of the page's fields, as it may hold any character.
    std::string name = items[2];
    const Caller from = operation_of(name);
    if (from.named == Named::operation) name.erase(0, kOperationRoad.size());
    const auto stream_kind = name == "event.stream" ? MessageRoad::StreamKind::events
                                                    : MessageRoad::StreamKind::progress;
    if (!messages_.may_open_stream(caller, stream_kind)) {
      reply.send_text("e" + std::string(MessageRoad::kTooManyStreams));
      return;
    }
    auto lines =
        registry_.open_stream(Invocation{name, ArgsText(items[1]), caller, Responder()}, from);
    if (!lines) {
      reply.send_text("e" + lines.error());
      return;
    }
    messages_.open_stream(caller, stream_kind, std::move(*lines), std::move(reply));
  } else if (kind == "next" && shaped(3)) {
    messages_.next_lines(caller, items[1], std::move(reply));
  } else if (kind == "ticket" && shaped(5)) {
    // ["ticket", arguments' text, table of the byte arrays, name, origin].
    const std::string& name = items[3];
    if (auto refused =
            registry_.refusal(Invocation{name, ArgsText(), caller, Responder()},
                              Caller{CallRoad::bridge_world, std::nullopt, Named::command})) {
      reply.send(*refused);
      return;
    }
    auto parts = parse_part_table(items[2]);
    if (!parts) {
      reply.send(Reply::message("The call could not be read: " + parts.error()));
      return;
    }
    grant_ticket(PendingByteCall{name, origin, caller, ArgsText(items[1]), std::move(*parts)},
                 [reply = std::move(reply)](Reply answer) { reply.send(answer); });
  } else if (kind == "slice" && shaped(6)) {
    // ["slice", token, offset, "1" for the last or "0", the bytes in Base64, origin].
    messages_.take_slice(caller, origin, items[1], items[2], items[3] == "1", items[4],
                         std::move(reply));
  } else if (kind == "read" && shaped(4)) {
    messages_.read_reply(caller, items[1], items[2], std::move(reply));
  } else if (kind == "raw" && shaped(3)) {
    // A raw body in place of the arguments, which every command refuses with its own message.
    Responder responder([this, reply = std::move(reply)](Reply outcome) mutable {
      (void)main_thread_.run([reply = std::exchange(reply, {}),
                              outcome = std::move(outcome)]() mutable { reply.send(outcome); });
    });
    registry_.handle(
        Invocation{items[1], InvocationArgs(BinaryBody{}), caller, std::move(responder)},
        Caller{CallRoad::bridge_world, std::nullopt, Named::command});
  } else {
    reply.send(Reply::message("The call could not be read"));
  }
}

Responder Bridge::reply_later(WebKitURISchemeRequest* request,
                              const std::optional<std::string>& origin) {
  // The reply may come from any thread; the request is finished on the main thread, which also
  // drops the last reference to it.
  return Responder(
      [this, request = Ref<WebKitURISchemeRequest>::retain(request), origin](Reply reply) mutable {
        (void)main_thread_.run(
            [request = std::move(request), origin, reply = std::move(reply)]() mutable {
              finish_reply(request.get(), origin, std::move(reply));
            });
      });
}

void Bridge::receive_bytes(WebKitURISchemeRequest* request, std::string_view token,
                           const std::optional<std::string>& origin) {
  auto call = byte_calls_.claim(token, page_origin(origin));
  // The bytes must come from the frame that asked for the ticket: its origin, its window.
  auto caller = windows_.by_webview(webkit_uri_scheme_request_get_web_view(request));
  if (!call || !caller || call->window.lock() != caller) {
    finish_reply(request, origin, Reply::message(kUnknownByteCall));
    return;
  }
  auto parts = read_parts_body(request, mark_, call->parts);
  if (!parts) {
    finish_reply(request, origin,
                 Reply::message("The call's bytes could not be read: " + parts.error()));
    return;
  }
  run_byte_call(
      std::move(*call), std::move(*parts),
      [this, request = Ref<WebKitURISchemeRequest>::retain(request), origin](Reply reply) mutable {
        // The reply takes its wire form on the thread that made it, not on the main thread.
        auto wire = std::make_shared<ReplyOnWire>(reply_on_wire(std::move(reply)));
        (void)main_thread_.run([request = std::move(request), origin, wire] {
          finish_on_wire(request.get(), origin, std::move(*wire));
        });
      });
}

void Bridge::run_byte_call(PendingByteCall call, std::vector<BytePart> parts,
                           std::function<void(Reply)> answer) {
  auto window = call.window.lock();
  if (!window) {
    answer(Reply::message("The window that made the call has closed"));
    return;
  }
  call.args.parts = std::move(parts);
  // The ticket's caller was checked with its origin; the bytes came from the same window.
  registry_.handle(Invocation{call.command, std::move(call.args), std::move(window),
                              Responder(std::move(answer)), ReplyForm::binary_parts},
                   Caller{CallRoad::bridge_world, std::nullopt, Named::command});
}

}  // namespace vossel::gtk
