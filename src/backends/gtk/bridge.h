#pragma once
// The bridge between pages and native code: the app's own URL scheme, which serves the packed
// pages and carries calls as POST requests, and the bridge's own script world, which carries
// small calls as script messages. Every call is checked against the permission rule before it
// reaches the command handler or the shell's operations, and gets exactly one reply.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>

#include "backends/gtk/byte_calls.h"
#include "backends/gtk/handles.h"
#include "backends/gtk/loopback_server.h"
#include "backends/gtk/main_thread.h"
#include "backends/gtk/message_road.h"
#include "backends/gtk/webview_window.h"
#include "backends/gtk/window_events.h"
#include "config/bridge_mark.h"
#include "config/security.h"
#include "platform/shell.h"
#include "registry/registry.h"

namespace vossel::gtk {

inline constexpr const char* kScheme = "vossel";

class Bridge {
 public:
  // Everything but `mark` is borrowed and must outlive the bridge. `mark` goes into the bridge's
  // script, and the scheme reads only the bodies that carry it. Main thread only.
  Bridge(SecurityConfig security, platform::ClickedLinks clicked_links, BridgeMark mark,
         const WindowList& windows, Registry& registry, GlibMainThread& main_thread);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  const SecurityConfig& security() const { return security_; }

  // Registers the scheme on the web context, as secure and CORS-enabled.
  void serve_on(WebKitWebContext* context);

  // The content manager for one new window: the global bridge object in every frame, the
  // bridge's own world and its message handler.
  Ref<WebKitUserContentManager> content_for_window();

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager* content, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self);
  void handle_request(WebKitURISchemeRequest* request);
  void handle_message(WebKitUserContentManager* content, JSCValue* message,
                      WebKitScriptMessageReply* reply);
  // A message of the message road (message_road.h): a stream opened or asked for its next
  // lines, a byte call's ticket, a slice of its bytes or of its reply's.
  void take_road_message(WebKitUserContentManager* content, JSCValue* message, MessageReply reply);
  // Keeps a permitted call until its byte arrays arrive; `answer` gets, on the main thread, its
  // ticket (its token and the loopback server's address for the bytes) or why there is none.
  void grant_ticket(PendingByteCall call, std::function<void(Reply)> answer);
  // A POST: a call on one of the scheme's roads.
  void take_post(WebKitURISchemeRequest* request, const std::string& path,
                 const std::optional<std::string>& origin);
  // The roads of the scheme; `rest` is the request's path after the road's own beginning.
  // A command, or a facility's operation, by its name.
  void take_command(WebKitURISchemeRequest* request, std::string_view rest,
                    const std::optional<std::string>& origin);
  void take_operation(WebKitURISchemeRequest* request, std::string_view rest,
                      const std::optional<std::string>& origin);
  // Keeps a permitted call whose byte arrays follow on their own until they arrive; answers with
  // its token and the loopback server's address for the bytes.
  void issue_ticket(WebKitURISchemeRequest* request, std::string_view rest,
                    const std::optional<std::string>& origin);
  // The bytes of a waiting call, through the scheme (the road when the loopback server cannot be
  // reached, a page's policy forbidding it for example).
  void receive_bytes(WebKitURISchemeRequest* request, std::string_view token,
                     const std::optional<std::string>& origin);
  // A call's arguments from its body: its JSON text, or a raw body's mark (which every call
  // refuses), or why the body is not read.
  Result<InvocationArgs> arguments_of(WebKitURISchemeRequest* request) const;
  // Hands a call of the scheme road to the registry: its one reply, or its stream of lines.
  void handle_call(WebKitURISchemeRequest* request, const std::string& name, Named named,
                   const std::optional<std::string>& origin);
  // Main thread: runs a call whose bytes have all arrived; `answer` gets its one reply.
  void run_byte_call(PendingByteCall call, std::vector<BytePart> parts,
                     std::function<void(Reply)> answer);
  // A responder that finishes `request` with its reply, on the main thread, whenever it comes.
  Responder reply_later(WebKitURISchemeRequest* request, const std::optional<std::string>& origin);
  SecurityConfig security_;
  BridgeMark mark_;
  const WindowList& windows_;
  Registry& registry_;
  GlibMainThread& main_thread_;
  WebKitWebContext* web_context_ = nullptr;
  ByteCalls byte_calls_;
  LoopbackServer loopback_;
  MessageRoad messages_;
  std::string bridge_script_;
  std::string world_script_;
};

}  // namespace vossel::gtk
