/*
 * Runs the desktop shell: a builder collects settings, build() prepares GTK and WebKit, and run()
 * opens the configured windows and drives the main loop until the last window closes or a page
 * asks to exit. Page calls come in two ways, as requests to the app's own URI scheme and as script
 * messages from the bridge's world; both are checked for the calling window. Commands then go to
 * the handler, while window, opener and process operations are carried out here. Handler replies
 * return to the main thread before WebKit sees them. The windows_ list ties webviews, content
 * managers and labels together.
 */
#include "platform/gtk/shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/json_writer.h"
#include "config/security.h"
#include "embedded/vossel_bridge_js.h"
#include "embedded/vossel_bridge_world_js.h"
#include "embedded/window_icon_rgba.h"
#include "lib/local_pages.h"
#include "platform/gtk/handles.h"
#include "platform/gtk/services.h"
#include "platform/xdg/xdg_folders.h"

namespace vossel::gtk {
namespace {

// The scheme is registered with WebKit, given to the permission check and used in the local pages'
// URLs and origin; they stay in step through this constant.
constexpr const char* kScheme = "vossel";
constexpr int kResizeEdge = 6;  // pixels along each edge that resize the undecorated window

// Hands a string to GLib without copying it: the bytes own the string until GLib frees them.
GBytes* bytes_taking(std::string text) {
  // The string sits on the heap because its data() pointer must stay put; a short string keeps its
  // characters inside the object itself.
  auto* owned = new std::string(std::move(text));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      owned);
}

// Reads the whole request body. WebKit hands it over from memory, so this does not wait on the
// network.
std::string read_body(WebKitURISchemeRequest* request) {
  Ref<GInputStream> body =
      Ref<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  std::string text;
  if (!body) return text;
  // The buffer starts at 64 KiB and doubles when full: a body of 100,000 bytes grows it from
  // 65,536 to 131,072, and the last resize cuts it back to 100,000. End of data and a read error
  // both stop the loop.
  std::size_t filled = 0;
  text.resize(64 * 1024);
  for (;;) {
    if (filled == text.size()) text.resize(text.size() * 2);
    const gssize n = g_input_stream_read(body.get(), text.data() + filled, text.size() - filled,
                                         nullptr, nullptr);
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  text.resize(filled);
  return text;
}

std::optional<std::string> header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers == nullptr) return std::nullopt;
  const char* value = soup_message_headers_get_one(headers, name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Sends one complete response and ends the request, so it must run once per request. Without an
// origin the cross-origin headers are left out, as for the local pages.
void finish(WebKitURISchemeRequest* request, const std::optional<std::string>& origin, int status,
            const char* content_type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& extra_headers = {}) {
  // Taken before the move below, which leaves body in an unspecified state.
  const auto size = static_cast<gint64>(body.size());
  GBytes* bytes = bytes_taking(std::move(body));
  Ref<GInputStream> stream = Ref<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  Ref<WebKitURISchemeResponse> response =
      Ref<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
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
  // The response takes ownership of the headers, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The status carries the outcome: 200 with JSON for a result, 400 with plain text for an error.
void finish_reply(WebKitURISchemeRequest* request, const std::optional<std::string>& origin,
                  Reply reply) {
  if (reply.ok()) {
    finish(request, origin, 200, "application/json", std::move(reply.body));
  } else {
    finish(request, origin, 400, "text/plain; charset=utf-8", std::move(reply.body));
  }
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(g_ascii_tolower(c));
  return text;
}

// "localhost:443" becomes "localhost", while "localhost:8443" is kept. The length test keeps a
// bare ":443" from becoming an empty host.
std::string without_default_port(std::string host) {
  if (host.size() > 4 && host.ends_with(":443")) host.resize(host.size() - 4);
  return host;
}

// "localhost:8443" → "localhost"; "[::1]:8443" → "::1".
std::string host_only(std::string host) {
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    return close == std::string::npos ? host : host.substr(1, close - 1);
  }
  const auto colon = host.rfind(':');
  // Only a lone colon marks a port: "::1" has several and is kept whole.
  if (colon != std::string::npos && host.find(':') == colon) host.resize(colon);
  return host;
}

// The name of the script world where the bridge's own script runs.
constexpr const char* kBridgeWorld = "vossel-bridge";

// Ties one window's label, webview and content manager together. The held content reference lets
// handle_message find the window by comparing pointers.
struct WindowRecord {
  platform::WindowConfig config;
  std::shared_ptr<WebviewWindow> window;
  Ref<WebKitUserContentManager> content;
};

class GtkShellApp;

// Everything the main loop's callbacks need; lives as long as the application.
class GtkShellApp final : public platform::ShellApp {
 public:
  // Members are initialised in the order of their declaration, so context_ and main_thread_ must
  // stay ahead of security_ and picker_, which use them here. The object has to be constructed on
  // the main thread, since MainThread records the constructing thread as its owner.
  GtkShellApp(platform::AppContext context,
              std::map<platform::Facility, platform::FacilitySettings> facilities,
              std::function<std::unique_ptr<platform::CommandHandler>(App&)> make_handler,
              std::function<void(platform::ShellApp&)> setup)
      : context_(std::move(context)),
        facilities_(std::move(facilities)),
        make_handler_(std::move(make_handler)),
        setup_(std::move(setup)),
        folders_(platform::XdgEnvironment::from_process()),
        picker_(main_thread_),
        security_{kScheme, context_.web_app_origin, context_.secondary_host,
                  context_.backend_domain} {}

  Result<void> initialise();
  platform::ShellWindow* window(std::string_view label) override;
  int run() override;

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<GtkShellApp*>(self)->handle_request(request);
  }
  static gboolean on_script_message(WebKitUserContentManager* content, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self) {
    return static_cast<GtkShellApp*>(self)->handle_message(content, message, reply);
  }
  gboolean handle_message(WebKitUserContentManager* content, JSCValue* message,
                          WebKitScriptMessageReply* reply);
  void handle_request(WebKitURISchemeRequest* request);
  // Hands a permitted call to the command handler, answering a name it does not know.
  void dispatch(Invocation invocation);
  void handle_invoke(WebKitURISchemeRequest* request, const std::string& name,
                     const std::optional<std::string>& origin,
                     std::shared_ptr<WebviewWindow> caller);
  Reply handle_shell_operation(const std::string& facility, const std::string& operation,
                               const std::string& body, WebviewWindow& caller);
  std::shared_ptr<WebviewWindow> window_of(WebKitWebView* webview) const;
  bool caller_allowed(const std::shared_ptr<WebviewWindow>& caller,
                      const std::optional<std::string>& origin) const;
  void create_window(const platform::WindowConfig& config);
  void window_destroyed(GtkWidget* widget);

  platform::AppContext context_;
  std::map<platform::Facility, platform::FacilitySettings> facilities_;
  std::function<std::unique_ptr<platform::CommandHandler>(App&)> make_handler_;
  std::function<void(platform::ShellApp&)> setup_;

  MainThread main_thread_;
  platform::XdgFolders folders_;
  FolderPicker picker_;
  NativeDrag drag_;
  std::unique_ptr<App> app_;
  // Declared after app_, so that it is destroyed before the App it was made from.
  std::unique_ptr<platform::CommandHandler> handler_;
  SecurityConfig security_;
  Ref<WebKitWebContext> web_context_;
  std::string bridge_script_;
  std::string world_script_;
  std::vector<WindowRecord> windows_;
  int exit_status_ = 0;
  // Set by the restart operation and read by run() after the loop has ended.
  bool restart_ = false;
};

// Must succeed before run(): it sets up the web context, the scripts and the handler that
// create_window and the callbacks rely on. A missing display or an unreadable certificate ends it
// with an error.
Result<void> GtkShellApp::initialise() {
  if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialise GTK: no display");

  web_context_ = Ref<WebKitWebContext>::adopt(webkit_web_context_new());
  webkit_web_context_register_uri_scheme(web_context_.get(), kScheme, on_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  // Secure, so that https pages may call it without mixed-content blocking; CORS-enabled, so
  // that their fetches carry an Origin header that the permission check can trust.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (context_.automation == platform::Toggle::on) {
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    g_signal_connect(
        web_context_.get(), "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
          auto* app = static_cast<GtkShellApp*>(self);
          WebKitApplicationInfo* info = webkit_application_info_new();
          webkit_application_info_set_name(info, "vossel-rovaru");
          webkit_application_info_set_version(info, 0, 1, 21);
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(
              session, "create-web-view",
              G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                auto* shell = static_cast<GtkShellApp*>(data);
                // Automation drives the first open window; with none left it gets no view.
                return shell->windows_.empty() ? nullptr
                                               : shell->windows_.front().window->webview();
              }),
              app);
        }),
        this);
  }
  if (context_.trusted_certificate_file) {
    GError* raw_error = nullptr;
    Ref<GTlsCertificate> certificate = Ref<GTlsCertificate>::adopt(
        g_tls_certificate_new_from_file(context_.trusted_certificate_file->c_str(), &raw_error));
    Error error(raw_error);
    if (!certificate) {
      return fail("cannot read the test certificate: " +
                  std::string(error ? error->message : "unknown error"));
    }
    // The certificate is accepted for these two hosts only, named without their ports; an empty
    // secondary host is skipped.
    for (const std::string& host :
         {host_only(security_.web_app_host()), host_only(context_.secondary_host)}) {
      if (!host.empty()) {
        webkit_web_context_allow_tls_certificate_for_host(web_context_.get(), certificate.get(),
                                                          host.c_str());
      }
    }
  }

  const auto opener = facilities_.find(platform::Facility::opener);
  // True only when the opener was registered with that setting; an unregistered one counts as off.
  const bool open_clicked_links =
      opener != facilities_.end() &&
      opener->second.clicked_links == platform::ClickedLinks::open_in_default_app;
  const auto bridge_source = embedded::vossel_bridge_js();
  // The embedded source is followed by an argument list, so it has to evaluate to a function. The
  // origin goes in through to_json_string, which quotes it as a script string.
  bridge_script_.assign(reinterpret_cast<const char*>(bridge_source.data()), bridge_source.size());
  bridge_script_ += "(" + to_json_string(context_.web_app_origin) + ", " +
                    (open_clicked_links ? "true" : "false") + ");";
  // The origins, as a page's location reports them, that may call commands.
  std::string origins = "[" + to_json_string(std::string(kScheme) + "://localhost") + ", " +
                        to_json_string("https://" + lower(security_.web_app_host()));
  if (!context_.secondary_host.empty()) {
    // A page's location gives the host in lower case and leaves out port 443, so the entry has to
    // be written the same way to match.
    origins +=
        ", " + to_json_string("https://" + lower(without_default_port(context_.secondary_host)));
  }
  origins += "]";
  const auto world_source = embedded::vossel_bridge_world_js();
  world_script_.assign(reinterpret_cast<const char*>(world_source.data()), world_source.size());
  world_script_ += "(" + origins + ");";

  app_ = std::make_unique<App>(AppIdentity{context_.bundle_identifier},
                               platform::Services{folders_, picker_, main_thread_, drag_});
  handler_ = make_handler_(*app_);
  return {};
}

// The pointer is borrowed: it belongs to the record and must not be kept past the window's
// destruction. An unknown label gives null.
platform::ShellWindow* GtkShellApp::window(std::string_view label) {
  for (auto& record : windows_) {
    if (record.config.label == label) return record.window.get();
  }
  return nullptr;
}

std::shared_ptr<WebviewWindow> GtkShellApp::window_of(WebKitWebView* webview) const {
  for (const auto& record : windows_) {
    if (record.window->webview() == webview) return record.window;
  }
  return nullptr;
}

bool GtkShellApp::caller_allowed(const std::shared_ptr<WebviewWindow>& caller,
                                 const std::optional<std::string>& origin) const {
  // No known window means no permission. A missing Origin header leaves the field at its default,
  // and the window's label and the origin are then judged against security_.
  if (!caller) return false;
  CallerOrigin from;
  if (origin) from.origin_header = *origin;
  return vossel::caller_allowed(security_, caller->label(), from);
}

// Answers what pages send to the app's scheme: OPTIONS preflights, POST calls under /ipc/ and
// /shell/, and local pages for other methods. A request must be finished exactly once, either here
// or later through the responder that handle_invoke makes.
void GtkShellApp::handle_request(WebKitURISchemeRequest* request) {
  const std::string method = webkit_uri_scheme_request_get_http_method(request);
  const std::string path = webkit_uri_scheme_request_get_path(request);
  const auto origin = header(request, "Origin");

  if (method == "OPTIONS") {
    // The preflight runs nothing, so it is answered without a permission check; the POST that
    // follows is checked. Content-Type is listed because a cross-origin request needs leave to
    // send a JSON type.
    finish(request, origin, 204, "text/plain", "",
           {{"Access-Control-Allow-Methods", "POST"},
            {"Access-Control-Allow-Headers", "Content-Type"}});
    return;
  }
  if (method == "POST") {
    auto caller = window_of(webkit_uri_scheme_request_get_web_view(request));
    if (path.rfind("/ipc/", 0) == 0) {
      // Skips the five characters of "/ipc/" and decodes the rest. A malformed escape gives null,
      // and the name is then empty.
      OwnedString name(g_uri_unescape_string(path.c_str() + 5, nullptr));
      handle_invoke(request, name ? name.get() : "", origin, std::move(caller));
      return;
    }
    if (path.rfind("/shell/", 0) == 0) {
      // "/shell/window/minimize" leaves "window/minimize", split into the facility "window" and
      // the operation "minimize"; the label is "window.minimize". Without a second slash the
      // operation is empty, which ends in a "not found" reply.
      const std::string rest = path.substr(7);
      const auto slash = rest.find('/');
      const std::string facility = rest.substr(0, slash);
      const std::string operation = slash == std::string::npos ? "" : rest.substr(slash + 1);
      const std::string label = facility + "." + operation;
      // The check comes before the body is read and before caller is dereferenced, as it may still
      // be null here.
      if (!caller_allowed(caller, origin)) {
        finish_reply(request, origin, Reply::message("Command " + label + " not allowed by ACL"));
        return;
      }
      finish_reply(request, origin,
                   handle_shell_operation(facility, operation, read_body(request), *caller));
      return;
    }
    finish_reply(request, origin, Reply::message("Unknown request " + path));
    return;
  }
  auto page = serve_local_page(path, security_);
  if (!page) {
    finish(request, origin, 404, "text/plain; charset=utf-8", "Not found");
    return;
  }
  // The page is sent without an origin, so no cross-origin header lets another site's script read
  // it. Its content security policy travels as a header of the same response.
  finish(request, std::nullopt, 200, page->content_type.c_str(), std::move(page->html),
         {{"Content-Security-Policy", page->content_security_policy}});
}

// A reply to a script message, owned until it is sent. Both references are dropped on the main
// thread, after the reply has gone out.
struct PendingMessageReply {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;

  // Sends once and then drops both references, so it must not be called twice on one record. The
  // first character tells the outcome: a result of true travels as "otrue", an error as "e"
  // followed by its message.
  void send(const Reply& outcome) {
    const std::string text = (outcome.ok() ? "o" : "e") + outcome.body;
    Ref<JSCValue> value = Ref<JSCValue>::adopt(jsc_value_new_string(context, text.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

// Takes an array of two strings, the command name and its arguments as text. It returns TRUE in
// each case, since the reply is given here or later through the kept reference.
gboolean GtkShellApp::handle_message(WebKitUserContentManager* content, JSCValue* message,
                                     WebKitScriptMessageReply* reply) {
  // WebKit lends the reply and the context for this callback, while the answer may come much
  // later; hence own references. Each return below has to lead to send, directly or by the
  // responder, for them to be released.
  PendingMessageReply pending{webkit_script_message_reply_ref(reply),
                              JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  const auto text_at = [&](guint index) -> std::optional<std::string> {
    Ref<JSCValue> item =
        Ref<JSCValue>::adopt(jsc_value_object_get_property_at_index(message, index));
    if (!item || !jsc_value_is_string(item.get())) return std::nullopt;
    OwnedString text(jsc_value_to_string(item.get()));
    return std::string(text.get());
  };
  const auto name = text_at(0);
  auto args = text_at(1);
  if (!name || !args) {
    pending.send(Reply::message("The call could not be read"));
    return TRUE;
  }
  std::shared_ptr<WebviewWindow> caller;
  for (const auto& record : windows_) {
    // The signal names the content manager, not the webview; one manager per window makes the
    // match unique.
    if (record.content.get() == content) caller = record.window;
  }
  // Only the bridge's own world can send these, and it exists only in frames whose origin may
  // call commands; the window still has to be the one that may.
  if (!caller || caller->label() != "main") {
    pending.send(Reply::message("Command " + *name + " not allowed by ACL"));
    return TRUE;
  }
  // The responder may be called on a worker, but the script value has to be made on the main
  // thread. The exchange hands the references to the queued job and leaves null pointers behind.
  Responder responder([this, pending](Reply outcome) mutable {
    (void)main_thread_.run([pending = std::exchange(pending, {}),
                            outcome = std::move(outcome)]() mutable { pending.send(outcome); });
  });
  dispatch(Invocation{*name, ArgsText(std::move(*args)), caller, std::move(responder)});
  return TRUE;
}

void GtkShellApp::handle_invoke(WebKitURISchemeRequest* request, const std::string& name,
                                const std::optional<std::string>& origin,
                                std::shared_ptr<WebviewWindow> caller) {
  if (!caller_allowed(caller, origin)) {
    finish_reply(request, origin, Reply::message("Command " + name + " not allowed by ACL"));
    return;
  }
  InvocationArgs args;
  std::string body = read_body(request);
  const auto content_type = header(request, "Content-Type");
  // A prefix test, so that parameters after the type do not matter; other bodies, including those
  // without a type, are passed on as argument text.
  if (content_type && content_type->rfind("application/octet-stream", 0) == 0) {
    args = BinaryBody{std::vector<std::uint8_t>(body.begin(), body.end())};
  } else {
    args = ArgsText(std::move(body));
  }
  // The reply may come from a worker thread; the request is finished on the main thread, which
  // also drops the last reference to it.
  Responder responder(
      [this, request = Ref<WebKitURISchemeRequest>::retain(request), origin](Reply reply) mutable {
        (void)main_thread_.run(
            [request = std::move(request), origin, reply = std::move(reply)]() mutable {
              finish_reply(request.get(), origin, std::move(reply));
            });
      });
  dispatch(Invocation{name, std::move(args), caller, std::move(responder)});
}

void GtkShellApp::dispatch(Invocation invocation) {
  if (!handler_->dispatch(invocation)) {
    invocation.responder.reply(Reply::message("Command " + invocation.command + " not found"));
  }
}

Reply GtkShellApp::handle_shell_operation(const std::string& facility, const std::string& operation,
                                          const std::string& body, WebviewWindow& caller) {
  // A body that is not JSON gives a discarded value instead of an exception. That is no object, so
  // flag reads as false and text as empty: set_decorations without a usable value asks for
  // decorations off.
  const auto args = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  const auto flag = [&](const char* key) {
    return args.is_object() && args.contains(key) && args[key].is_boolean() &&
           args[key].get<bool>();
  };
  GtkWindow* window = caller.gtk_window();
  if (facility == "window") {
    if (operation == "start_dragging") {
      // The request carries no pointer event, so the position is asked from the device, and button
      // 1 is taken as the one held.
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      int x = 0;
      int y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
      return Reply::value("null");
    }
    if (operation == "minimize")
      gtk_window_iconify(window);
    else if (operation == "maximize")
      gtk_window_maximize(window);
    else if (operation == "unmaximize")
      gtk_window_unmaximize(window);
    else if (operation == "toggle_maximize") {
      if (gtk_window_is_maximized(window))
        gtk_window_unmaximize(window);
      else
        gtk_window_maximize(window);
    } else if (operation == "is_maximized") {
      return Reply::value(gtk_window_is_maximized(window) ? "true" : "false");
    } else if (operation == "close")
      gtk_window_close(window);
    else if (operation == "set_decorations") {
      (void)caller.set_decorations(flag("value") ? platform::Toggle::on : platform::Toggle::off);
    } else if (operation == "set_shadow") {
      (void)caller.set_shadow(flag("value") ? platform::Toggle::on : platform::Toggle::off);
    } else {
      return Reply::message("Command window." + operation + " not found");
    }
    return Reply::value("null");
  }
  if (facility == "opener") {
    const auto text = [&](const char* key) -> std::string {
      return args.is_object() && args.contains(key) && args[key].is_string()
                 ? args[key].get<std::string>()
                 : "";
    };
    if (operation == "open_url") {
      const std::string url = text("url");
      // The opener may only hand web, mail and telephone addresses to other applications.
      const bool permitted = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0 ||
                             url.rfind("mailto:", 0) == 0 || url.rfind("tel:", 0) == 0;
      if (!permitted) return Reply::message("Not allowed to open url " + url);
      auto opened = open_url(url);
      return opened ? Reply::value("null") : Reply::message(opened.error());
    }
    if (operation == "reveal_item_in_dir") {
      auto revealed = reveal_item(text("path"));
      return revealed ? Reply::value("null") : Reply::message(revealed.error());
    }
    return Reply::message("Command opener." + operation + " not found");
  }
  if (facility == "process") {
    if (operation == "exit") {
      // {"code": 3} gives 3; a missing code or one that is not an integer gives 0.
      exit_status_ = args.is_object() && args.contains("code") && args["code"].is_number_integer()
                         ? args["code"].get<int>()
                         : 0;
      // The loop ends only after the current callback has returned, so the reply below is still
      // handed to WebKit.
      gtk_main_quit();
      return Reply::value("null");
    }
    if (operation == "restart") {
      restart_ = true;
      gtk_main_quit();
      return Reply::value("null");
    }
    return Reply::message("Command process." + operation + " not found");
  }
  return Reply::message("Command " + facility + "." + operation + " not found");
}

// An undecorated GTK window has no border to grab; the outermost pixels of the webview act as
// one, so that the window can be resized with the mouse like any other.
GdkWindowEdge edge_at(GtkWidget* widget, double x, double y, bool& found) {
  // In a webview 800 pixels wide, x below 6 counts as left and x from 794 as right. found tells
  // whether the returned edge means anything: away from the edges the result is still east and
  // must be ignored.
  const int width = gtk_widget_get_allocated_width(widget);
  const int height = gtk_widget_get_allocated_height(widget);
  const bool left = x < kResizeEdge;
  const bool right = x >= width - kResizeEdge;
  const bool top = y < kResizeEdge;
  const bool bottom = y >= height - kResizeEdge;
  found = left || right || top || bottom;
  // Corners are tested first, as a pointer there also lies on two plain edges.
  if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
  if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
  if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  if (left) return GDK_WINDOW_EDGE_WEST;
  return GDK_WINDOW_EDGE_EAST;
}

const char* cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
      return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
      return "ne-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
      return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
      return "se-resize";
    case GDK_WINDOW_EDGE_NORTH:
      return "n-resize";
    case GDK_WINDOW_EDGE_SOUTH:
      return "s-resize";
    case GDK_WINDOW_EDGE_WEST:
      return "w-resize";
    case GDK_WINDOW_EDGE_EAST:
      return "e-resize";
  }
  return "default";
}

// The edge strips act only on an undecorated, resizable window that is not maximised; otherwise
// the outer pixels belong to the page.
bool resizable_now(GtkWidget* webview) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(webview);
  return GTK_IS_WINDOW(toplevel) && gtk_window_get_resizable(GTK_WINDOW(toplevel)) &&
         !gtk_window_get_decorated(GTK_WINDOW(toplevel)) &&
         !gtk_window_is_maximized(GTK_WINDOW(toplevel));
}

gboolean on_edge_press(GtkWidget* webview, GdkEventButton* event, gpointer) {
  // The extra events that GTK sends for double and triple clicks are let through, so they do not
  // start another resize.
  if (event->button != 1 || event->type != GDK_BUTTON_PRESS || !resizable_now(webview))
    return FALSE;
  bool on_edge = false;
  const GdkWindowEdge edge = edge_at(webview, event->x, event->y, on_edge);
  if (!on_edge) return FALSE;
  // The window manager takes the drag over from here. It needs root coordinates, not the webview's
  // own that served for the edge test.
  gtk_window_begin_resize_drag(GTK_WINDOW(gtk_widget_get_toplevel(webview)), edge,
                               static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                               static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

gboolean on_edge_motion(GtkWidget* webview, GdkEventMotion* event, gpointer data) {
  auto* on_edge_before = static_cast<bool*>(data);
  bool on_edge = false;
  const GdkWindowEdge edge = edge_at(webview, event->x, event->y, on_edge);
  on_edge = on_edge && resizable_now(webview);
  GdkWindow* window = gtk_widget_get_window(webview);
  if (on_edge) {
    Ref<GdkCursor> cursor = Ref<GdkCursor>::adopt(
        gdk_cursor_new_from_name(gdk_window_get_display(window), cursor_name(edge)));
    gdk_window_set_cursor(window, cursor.get());
  } else if (*on_edge_before) {
    // Restored once, on leaving the edge; doing so on each motion would overwrite the cursor that
    // the page itself has set.
    gdk_window_set_cursor(window, nullptr);
  }
  *on_edge_before = on_edge;
  // Near an edge the page does not see the pointer, so it cannot replace the resize cursor.
  return on_edge ? TRUE : FALSE;
}

// Seconds since this process started, from the kernel's record of its start.
double seconds_since_process_start() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name may hold spaces; the fields after it are counted from its closing paren.
  std::size_t at = text.rfind(')');
  // The paren ends field 2, so each pass moves to the space before the next field: twenty passes
  // stop before field 22, the start time in clock ticks since boot.
  for (int field = 2; field < 22 && at != std::string::npos; ++field) at = text.find(' ', at + 1);
  if (at == std::string::npos) return -1;
  // At 100 ticks a second, 123456 ticks are 1234.56 seconds after boot.
  const double start = std::stod(text.substr(at + 1)) / static_cast<double>(sysconf(_SC_CLK_TCK));
  timespec now{};
  // CLOCK_BOOTTIME also counts time spent suspended, as the kernel's start time does; a clock that
  // leaves it out would skew the difference.
  clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - start;
}

// Watches for the first draw of the webview after its first page was committed.
void report_first_paint(WebKitWebView* webview) {
  struct Watch {
    bool committed = false;
  };
  auto* watch = new Watch;
  g_signal_connect(webview, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_COMMITTED)
                       static_cast<Watch*>(data)->committed = true;
                   }),
                   watch);
  g_signal_connect_data(webview, "draw",
                        G_CALLBACK(+[](GtkWidget* widget, cairo_t*, gpointer data) -> gboolean {
                          auto* state = static_cast<Watch*>(data);
                          if (!state->committed) return FALSE;
                          std::fprintf(stderr, "first-paint %.4f\n", seconds_since_process_start());
                          // Both handlers carry the watch as their data, so this removes the two
                          // together before it is freed; the line is thus printed once.
                          g_signal_handlers_disconnect_matched(widget, G_SIGNAL_MATCH_DATA, 0, 0,
                                                               nullptr, nullptr, data);
                          delete state;
                          return FALSE;
                        }),
                        watch, nullptr, G_CONNECT_AFTER);
}

// Builds the window, then its content manager with scripts and message handler, then the webview.
// The result is listed in windows_ before the page is loaded, so that the page's first call finds
// its window.
void GtkShellApp::create_window(const platform::WindowConfig& config) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable == platform::Toggle::on);
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations == platform::Toggle::on);
  if (config.centered == platform::Toggle::on) {
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  }
  const auto icon = embedded::window_icon_rgba();
  // The pixels are 32 by 32 RGBA, 128 bytes a row, and are used in place without a copy, so the
  // embedded data must outlive the icon.
  Ref<GdkPixbuf> pixbuf = Ref<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
      icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr));
  gtk_window_set_icon(GTK_WINDOW(window), pixbuf.get());

  // One content manager per window, so that a script message tells which window sent it.
  auto content = Ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  // With no allow or block list the script is injected whatever the address, in subframes too, and
  // at document start, ahead of the page's own scripts.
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
  // The detail after the double colon must equal the handler name registered above, or no message
  // arrives.
  g_signal_connect(content.get(), "script-message-with-reply-received::vossel",
                   G_CALLBACK(on_script_message), this);

  // The context, content manager and automation flag can be set only while the webview is being
  // constructed, hence g_object_new with properties.
  auto* webview = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager",
                   content.get(), "is-controlled-by-automation",
                   context_.automation == platform::Toggle::on ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(webview);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  gtk_widget_add_events(GTK_WIDGET(webview), GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
  g_signal_connect(webview, "button-press-event", G_CALLBACK(on_edge_press), nullptr);
  auto* on_edge = new bool(false);
  g_signal_connect_data(
      webview, "motion-notify-event", G_CALLBACK(on_edge_motion), on_edge,
      [](gpointer data, GClosure*) { delete static_cast<bool*>(data); }, GConnectFlags{});
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webview));
  // The webview asks to be closed when its page calls window.close() or an automation session
  // ends; the window goes with it, and with the last window the process.
  g_signal_connect(webview, "close", G_CALLBACK(+[](WebKitWebView* view, gpointer) {
                     gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(view)));
                   }),
                   nullptr);
  // Measured for the first window alone: the list is still empty then, because its record is added
  // below.
  if (context_.report_first_paint == platform::Toggle::on && windows_.empty()) {
    report_first_paint(webview);
  }

  auto record = std::make_shared<WebviewWindow>(config.label, GTK_WINDOW(window), webview);
  windows_.push_back({config, record, std::move(content)});
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                     static_cast<GtkShellApp*>(self)->window_destroyed(widget);
                   }),
                   this);
  // Folder dialogs open over the main window; window_destroyed clears this pointer again.
  if (config.label == "main") picker_.set_parent(GTK_WINDOW(window));

  const std::string uri = context_.load_pages_from_web_app == platform::Toggle::on
                              ? context_.web_app_origin + "/"
                              : std::string(kScheme) + "://localhost/" + config.page;
  webkit_web_view_load_uri(webview, uri.c_str());
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(webview));
}

// Runs from the window's destroy signal. Erasing drops the list's share of the window object; a
// command still under way may hold its own. The picker's parent is cleared along with the main
// window, so that no later dialog is given a dead pointer.
void GtkShellApp::window_destroyed(GtkWidget* widget) {
  std::erase_if(windows_, [&](const WindowRecord& record) {
    return GTK_WIDGET(record.window->gtk_window()) == widget;
  });
  if (window("main") == nullptr) picker_.set_parent(nullptr);
  // The process ends with its last window.
  if (windows_.empty()) gtk_main_quit();
}

int GtkShellApp::run() {
  // The windows are created before the setup callback runs, so that setup can look them up by
  // label.
  for (const auto& config : context_.windows) create_window(config);
  if (setup_) setup_(*this);
  gtk_main();
  if (restart_) {
    // The new process starts the same binary with the same arguments, then this one ends.
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(cmdline)),
                          std::istreambuf_iterator<char>());
    std::vector<std::string> parts;
    // The kernel ends each argument with a zero byte, so "app", zero, "--x", zero gives the two
    // parts "app" and "--x"; an empty argument is kept as an empty string.
    for (std::size_t start = 0; start < all.size();) {
      const std::size_t end = all.find('\0', start);
      parts.push_back(all.substr(start, end - start));
      start = end == std::string::npos ? all.size() : end + 1;
    }
    std::vector<gchar*> argv;
    // The link gives the binary's full path, since the first argument may be a bare name that
    // g_spawn_async does not look up in PATH with these flags. The pointers in argv lead into self
    // and parts, which must not change until the call is made.
    OwnedString self(g_file_read_link("/proc/self/exe", nullptr));
    argv.push_back(self ? self.get() : parts.front().data());
    for (std::size_t i = 1; i < parts.size(); ++i) argv.push_back(parts[i].data());
    argv.push_back(nullptr);
    g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                  nullptr);
  }
  return exit_status_;
}

// Collects what build() needs. The settings are copied into the application, so registrations and
// callbacks have to be in place before build(); later changes do not reach an application already
// built.
class GtkShellBuilder final : public platform::ShellBuilder {
 public:
  void register_facility(platform::Facility facility,
                         platform::FacilitySettings settings) override {
    facilities_[facility] = settings;
  }
  void set_command_handler(
      std::function<std::unique_ptr<platform::CommandHandler>(App& app)> make_handler) override {
    make_handler_ = std::move(make_handler);
  }
  void set_setup(std::function<void(platform::ShellApp& app)> setup) override {
    setup_ = std::move(setup);
  }
  Result<std::unique_ptr<platform::ShellApp>> build(platform::AppContext context) override {
    auto app =
        std::make_unique<GtkShellApp>(std::move(context), facilities_, make_handler_, setup_);
    // An application that fails here is destroyed together with its web context. Its callbacks
    // hold its address, so it is created on the heap and only the owning pointer moves.
    if (auto ready = app->initialise(); !ready) return ready.failure();
    return std::unique_ptr<platform::ShellApp>(std::move(app));
  }

 private:
  std::map<platform::Facility, platform::FacilitySettings> facilities_;
  std::function<std::unique_ptr<platform::CommandHandler>(App&)> make_handler_;
  std::function<void(platform::ShellApp&)> setup_;
};

}  // namespace

std::unique_ptr<platform::ShellBuilder> make_shell_builder() {
  return std::make_unique<GtkShellBuilder>();
}

}  // namespace vossel::gtk
