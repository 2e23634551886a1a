#include "backends/gtk/bridge.h"

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <sys/socket.h>

#include <cerrno>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/file_system.h"
#include "base/json_writer.h"
#include "config/local_pages.h"
#include "embedded/vossel_bridge_js.h"
#include "embedded/vossel_bridge_world_js.h"
#include "backends/gtk/dialog_operations.h"
#include "backends/gtk/request_body.h"
#include "backends/gtk/webview_operations.h"

namespace vossel::gtk {
namespace {

// The name of the script world where the bridge's own script runs.
constexpr const char* kBridgeWorld = "vossel-bridge";

std::optional<std::string> header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers == nullptr) return std::nullopt;
  const char* value = soup_message_headers_get_one(headers, name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Answers the request with `stream` as its body; `size` is -1 for a body whose length is not
// known in advance.
void respond(WebKitURISchemeRequest* request, const std::optional<std::string>& origin, int status,
             const char* content_type, GInputStream* stream, gint64 size,
             const std::vector<std::pair<std::string, std::string>>& extra_headers = {}) {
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
  for (const auto& [name, value] : extra_headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish(WebKitURISchemeRequest* request, const std::optional<std::string>& origin, int status,
            const char* content_type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& extra_headers = {}) {
  const auto size = static_cast<gint64>(body.size());
  GBytes* bytes = bytes_taking(std::move(body));
  Ref<GInputStream> stream = Ref<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  respond(request, origin, status, content_type, stream.get(), size, extra_headers);
}

// A reply in the form of the roads that carry a call's bytes (see byte_calls.h), whose byte
// arrays, if any, go out as they are.
void finish_on_wire(WebKitURISchemeRequest* request, const std::optional<std::string>& origin,
                    ReplyOnWire wire) {
  Ref<GInputStream> stream = Ref<GInputStream>::adopt(g_memory_input_stream_new());
  for (GBytes* piece : wire.body) {
    g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream.get()), piece);
  }
  if (origin) wire.headers.emplace_back("Access-Control-Expose-Headers", kExposedReplyHeaders);
  respond(request, origin, wire.status, wire.content_type.c_str(), stream.get(),
          static_cast<gint64>(wire.size), wire.headers);
}

// The body of a request for one of the shell's own operations: a small JSON object, handed on as
// text of its own.
Result<std::string> read_small_body(WebKitURISchemeRequest* request) {
  auto body = read_text_body(request);
  if (!body) return body.failure();
  return std::string(body->view());
}

// The local pages' origin. Their own requests to the scheme carry no Origin header; their
// requests to the loopback server carry this one.
std::string page_origin(const std::optional<std::string>& origin) {
  return origin ? *origin : std::string(kScheme) + "://localhost";
}

// The table of a ticket's byte arrays: the query's "parts" value, exactly as the page wrote it.
std::string part_table_of(WebKitURISchemeRequest* request) {
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  std::string table;
  if (uri != nullptr) {
    const std::string_view query = g_uri_get_query(uri) != nullptr ? g_uri_get_query(uri) : "";
    if (query.starts_with("parts=")) table = query.substr(6);
    g_uri_unref(uri);
  }
  return table;
}

void finish_reply(WebKitURISchemeRequest* request, const std::optional<std::string>& origin,
                  Reply reply) {
  if (reply.ok()) {
    finish(request, origin, 200, "application/json", std::move(reply.body));
  } else {
    finish(request, origin, 400, "text/plain; charset=utf-8", std::move(reply.body));
  }
}

// A reply to a script message, owned until it is sent. Both references are dropped on the main
// thread, after the reply has gone out.
struct PendingMessageReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;

  void send(const Reply& outcome) {
    const std::string text = (outcome.ok() ? "o" : "e") + outcome.body;
    Ref<JSCValue> value = Ref<JSCValue>::adopt(jsc_value_new_string(context, text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

std::string embedded_text(std::span<const std::uint8_t> source) {
  return std::string(reinterpret_cast<const char*>(source.data()), source.size());
}

}  // namespace

Bridge::Bridge(SecurityConfig security, platform::ClickedLinks clicked_links,
               const WindowList& windows, platform::CommandHandler& commands,
               GlibMainThread& main_thread, ProcessExit& exit, UpdaterOperations* updater,
               WindowEvents& events, AppInformation app_information)
    : security_(std::move(security)),
      windows_(windows),
      commands_(commands),
      main_thread_(main_thread),
      exit_(exit),
      updater_(updater),
      events_(events),
      app_information_(std::move(app_information)),
      loopback_(byte_calls_, [this](PendingByteCall call, std::vector<BytePart> parts,
                                    std::function<void(Reply)> answer) {
        // From the loopback server's thread to the main thread, which owns the windows and the
        // command handler; the call's buffers travel along without being copied.
        auto arrived = std::make_shared<std::pair<PendingByteCall, std::vector<BytePart>>>(
            std::move(call), std::move(parts));
        (void)main_thread_.run([this, arrived, answer = std::move(answer)] {
          run_byte_call(std::move(arrived->first), std::move(arrived->second), answer);
        });
      }) {
  const bool open_clicked_links = clicked_links == platform::ClickedLinks::open_in_default_app;
  bridge_script_ = embedded_text(embedded::vossel_bridge_js());
  bridge_script_ += "(" + to_json_string(security_.web_app_origin) + ", " +
                    (open_clicked_links ? "true" : "false") + ");";
  std::string origins;
  for (const auto& origin : allowed_page_origins(security_)) {
    origins += origins.empty() ? "[" : ", ";
    origins += to_json_string(origin);
  }
  origins += "]";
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
  WebKitUserScript* bridge =
      webkit_user_script_new(bridge_script_.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), bridge);
  webkit_user_script_unref(bridge);
  WebKitUserScript* world = webkit_user_script_new_for_world(
      world_script_.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), world);
  webkit_user_script_unref(world);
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

bool Bridge::caller_allowed(const std::shared_ptr<WebviewWindow>& caller,
                            const std::optional<std::string>& origin) const {
  if (!caller) return false;
  CallerOrigin from;
  if (origin) from.origin_header = *origin;
  return vossel::caller_allowed(security_, caller->label(), from);
}

void Bridge::handle_request(WebKitURISchemeRequest* request) {
  const std::string method = webkit_uri_scheme_request_get_http_method(request);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  const auto origin = header(request, "Origin");

  if (method == "OPTIONS") {
    finish(request, origin, 204, "text/plain", "",
           {{"Access-Control-Allow-Methods", "POST"},
            {"Access-Control-Allow-Headers", "Content-Type"}});
    return;
  }
  if (method == "POST") {
    // A call's road and name: "/ipc/<command>" for a command whose arguments are all in the
    // JSON text; "/ticket/<command>" for one whose byte arrays follow on their own (see
    // byte_calls.h), and "/bytes/<token>" for those bytes; "/shell/<facility>/<operation>" for
    // the shell's own operations.
    enum class Road { command, ticket, shell_operation } road;
    std::string name;
    if (path.starts_with("/bytes/")) {
      receive_bytes(request, path.substr(7), origin);
      return;
    }
    if (path.starts_with("/ipc/") || path.starts_with("/ticket/")) {
      road = path.starts_with("/ipc/") ? Road::command : Road::ticket;
      OwnedString unescaped(g_uri_unescape_string(path.c_str() + path.find('/', 1) + 1, nullptr));
      name = unescaped ? unescaped.get() : "";
    } else if (path.starts_with("/shell/")) {
      road = Road::shell_operation;
      const std::string rest = path.substr(7);
      const auto slash = rest.find('/');
      name = rest.substr(0, slash) + "." +
             (slash == std::string::npos ? std::string() : rest.substr(slash + 1));
    } else {
      finish_reply(request, origin, Reply::message("Unknown request " + path));
      return;
    }
    auto caller = windows_.by_webview(webkit_uri_scheme_request_get_web_view(request));
    if (!caller_allowed(caller, origin)) {
      finish_reply(request, origin, refused_by_acl(name));
      return;
    }
    const auto updater_progress = UpdaterOperations::find(name);
    if (road == Road::command) {
      handle_invoke(request, name, origin, std::move(caller));
    } else if (road == Road::ticket) {
      issue_ticket(request, name, origin, std::move(caller));
    } else if (name == "event.stream") {
      open_event_stream(request, origin, *caller);
    } else if (updater_progress && updater_ != nullptr) {
      start_updater_operation(request, name, origin, *updater_progress);
    } else if (is_dialog_operation(name)) {
      // The request stays open while the dialog is; the user's answer finishes it.
      auto body = read_small_body(request);
      if (!body) {
        finish_reply(request, origin, Reply::message(body.error()));
      } else {
        start_dialog_operation(name, std::move(*body), *caller, reply_later(request, origin));
      }
    } else if (is_webview_operation(name)) {
      finish_reply(request, origin, run_webview_operation(name, *caller, windows_));
    } else {
      auto body = read_small_body(request);
      if (!body) {
        finish_reply(request, origin, Reply::message(body.error()));
      } else {
        run_operation(name, std::move(*body), caller, reply_later(request, origin));
      }
    }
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

void Bridge::handle_message(WebKitUserContentManager* content, JSCValue* message,
                            WebKitScriptMessageReply* reply) {
  PendingMessageReply pending{webkit_script_message_reply_ref(reply),
                              JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  const auto text_at = [&](guint index) -> std::optional<std::string> {
    Ref<JSCValue> item =
        Ref<JSCValue>::adopt(jsc_value_object_get_property_at_index(message, index));
    if (!item || !jsc_value_is_string(item.get())) return std::nullopt;
    OwnedString text(jsc_value_to_string(item.get()));
    return std::string(text.get());
  };
  auto name = text_at(0);
  auto args = text_at(1);
  if (!name || !args) {
    pending.send(Reply::message("The call could not be read"));
    return;
  }
  // A facility's operation travels as "shell/<facility>/<operation>", as on the scheme road;
  // command names never hold a "/".
  constexpr std::string_view kOperationPrefix = "shell/";
  const bool operation = name->starts_with(kOperationPrefix);
  if (operation) {
    *name = name->substr(kOperationPrefix.size());
    const auto slash = name->find('/');
    if (slash != std::string::npos) (*name)[slash] = '.';
  }
  // Only the bridge's own world can send these, and it exists only in frames whose origin may
  // call commands; the window still has to be the one that may.
  std::shared_ptr<WebviewWindow> caller = windows_.by_content(content);
  if (!caller || !window_may_call(caller->label())) {
    pending.send(refused_by_acl(*name));
    return;
  }
  Responder responder([this, pending](Reply outcome) mutable {
    (void)main_thread_.run([pending = std::exchange(pending, {}),
                            outcome = std::move(outcome)]() mutable { pending.send(outcome); });
  });
  if (operation) {
    run_operation(*name, std::move(*args), caller, std::move(responder));
    return;
  }
  commands_.handle(Invocation{*name, ArgsText(std::move(*args)), caller, std::move(responder)});
}

void Bridge::run_operation(const std::string& name, std::string body,
                           const std::shared_ptr<WebviewWindow>& caller, Responder responder) {
  if (auto reply = run_app_operation(name, body, app_information_)) {
    responder.reply(std::move(*reply));
    return;
  }
  const auto shell_table = shell_operation_table();
  const bool shell_operation =
      std::any_of(shell_table.begin(), shell_table.end(),
                  [&](const ShellOperation& row) { return row.name == name; });
  if (shell_operation) {
    responder.reply(run_shell_operation(name, body, *caller, exit_, events_));
    return;
  }
  // Images, menus, tray icons and resources are not offered: their operations are refused
  // like any other the permission table does not grant.
  const std::string_view facility = std::string_view(name).substr(0, name.find('.'));
  for (const std::string_view absent : {"image", "menu", "tray", "resources"}) {
    if (facility == absent) {
      responder.reply(refused_by_acl(name));
      return;
    }
  }
  commands_.handle_operation(
      Invocation{name, ArgsText(std::move(body)), caller, std::move(responder)});
}

void Bridge::handle_invoke(WebKitURISchemeRequest* request, const std::string& name,
                           const std::optional<std::string>& origin,
                           std::shared_ptr<WebviewWindow> caller) {
  InvocationArgs args;
  const auto content_type = header(request, "Content-Type");
  if (content_type && content_type->rfind("application/octet-stream", 0) == 0) {
    // Every command refuses a raw body, whatever it holds, so a raw body (a whole file, it may
    // be) is not read at all.
    args = BinaryBody{};
  } else {
    auto body = read_text_body(request);
    if (!body) {
      finish_reply(request, origin, Reply::message(body.error()));
      return;
    }
    args = std::move(*body);
  }
  commands_.handle(Invocation{name, std::move(args), caller, reply_later(request, origin)});
}

void Bridge::issue_ticket(WebKitURISchemeRequest* request, const std::string& name,
                          const std::optional<std::string>& origin,
                          std::shared_ptr<WebviewWindow> caller) {
  auto parts = parse_part_table(part_table_of(request));
  if (!parts) {
    finish_reply(request, origin, Reply::message("The call could not be read: " + parts.error()));
    return;
  }
  auto args = read_text_body(request);
  if (!args) {
    finish_reply(request, origin, Reply::message(args.error()));
    return;
  }
  auto token = byte_calls_.add(
      PendingByteCall{name, page_origin(origin), caller, std::move(*args), std::move(*parts)});
  if (!token) {
    finish_reply(request, origin, Reply::message(token.error()));
    return;
  }
  // Without the loopback server the page still has the scheme for the bytes.
  loopback_.open(
      [this](GTlsCertificate* certificate) {
        webkit_web_context_allow_tls_certificate_for_host(web_context_, certificate, "127.0.0.1");
      },
      [this, request = Ref<WebKitURISchemeRequest>::retain(request), origin,
       token = *token](Result<std::string> loopback) mutable {
        std::string ticket;
        JsonWriter writer(ticket);
        writer.begin_object().key("token").string(token).key("loopback");
        if (loopback) {
          writer.string(*loopback + "/bytes/" + token);
        } else {
          writer.null();
        }
        writer.end_object();
        // The request's last reference is dropped on the main thread, with the job.
        (void)main_thread_.run(
            [request = std::move(request), origin, ticket = std::move(ticket)]() mutable {
              finish_reply(request.get(), origin, Reply::value(std::move(ticket)));
            });
      });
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

void Bridge::receive_bytes(WebKitURISchemeRequest* request, const std::string& token,
                           const std::optional<std::string>& origin) {
  auto call = byte_calls_.claim(token, page_origin(origin));
  // The bytes must come from the frame that asked for the ticket: its origin, its window.
  auto caller = windows_.by_webview(webkit_uri_scheme_request_get_web_view(request));
  if (!call || !caller || call->window.lock() != caller) {
    finish_reply(request, origin, Reply::message(kUnknownByteCall));
    return;
  }
  auto parts = read_parts_body(request, call->parts);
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
  commands_.handle(Invocation{call.command, std::move(call.args), std::move(window),
                              Responder(std::move(answer)), ReplyForm::binary_parts});
}

void Bridge::open_event_stream(WebKitURISchemeRequest* request,
                               const std::optional<std::string>& origin,
                               const WebviewWindow& caller) {
  auto reader = events_.open_stream(caller.label());
  if (!reader) {
    finish_reply(request, origin, Reply::message(reader.error()));
    return;
  }
  Ref<GInputStream> stream =
      Ref<GInputStream>::adopt(g_unix_input_stream_new(reader->release(), TRUE));
  respond(request, origin, 200, "application/x-ndjson", stream.get(), -1);
}

void Bridge::start_updater_operation(WebKitURISchemeRequest* request, const std::string& name,
                                     const std::optional<std::string>& origin, Progress progress) {
  auto read = read_text_body(request);
  if (!read) {
    finish_reply(request, origin, Reply::message(read.error()));
    return;
  }
  const std::string_view body = read->view();
  if (progress == Progress::none) {
    updater_->start(name, body, nullptr, reply_later(request, origin));
    return;
  }
  // The page reads the stream as it fills; the worker writes to the other end of the pair.
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    finish_reply(request, origin,
                 Reply::message("the progress stream could not be opened: " + store_error(errno)));
    return;
  }
  // A page that stops reading without closing its end must not hold the updater for ever: a
  // line that cannot go out within this time ends the stream.
  const timeval send_limit{10, 0};
  setsockopt(ends[1], SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  auto events = std::make_shared<EventStream>(FileDescriptor(ends[1]));
  Ref<GInputStream> stream = Ref<GInputStream>::adopt(g_unix_input_stream_new(ends[0], TRUE));
  respond(request, origin, 200, "application/x-ndjson", stream.get(), -1);
  updater_->start(name, body, events, Responder([events](Reply reply) { events->finish(reply); }));
}

}  // namespace vossel::gtk
