#pragma once
// The app's own HTTPS server on loopback, the fast road for the bytes of one call. WebKit moves a
// response from a custom scheme to the page 8 KiB at a time through the main thread, which makes
// hundreds of megabytes take seconds more than the same bytes from a server; a server costs the
// main thread nothing at all.
//
// It listens on 127.0.0.1 only and only while a call waits for its bytes; it accepts or serves
// nothing but the bytes of a waiting call, named by that call's one-time token, sent from that
// call's page (by the browser-set Origin header) and answered to that origin alone. Its
// certificate is made when it first starts, kept in memory only, and trusted by the app's web
// context for 127.0.0.1 and by nothing else; plain HTTP would be mixed content for an https page.

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backends/gtk/byte_calls.h"
#include "backends/gtk/connection_gate.h"
#include "backends/gtk/handles.h"
#include "backends/gtk/main_thread.h"
#include "base/byte_parts.h"
#include "base/invocation.h"
#include "base/result.h"

namespace vossel::gtk {

class LoopbackServer {
 public:
  // Runs a call on the server's thread, once its bytes have all arrived, or, for a call whose
  // command takes them as they come (streams_its_bytes), as soon as its request is accepted;
  // `answer` may be called on any thread, exactly once.
  using RunCall = std::function<void(PendingByteCall call, std::vector<BytePart> parts,
                                     std::function<void(Reply)> answer)>;

  LoopbackServer(ByteCalls& calls, RunCall run);
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer();

  // The server's address ("https://127.0.0.1:<port>"), or why there is none; called on the
  // server's thread.
  using Opened = std::function<void(Result<std::string>)>;

  // Main thread. Makes the certificate and starts the server's thread on first use, then has the
  // server listen if it does not, and hands `opened` its address. `trust` is called once, with
  // the certificate, before the first address is handed out.
  void open(const std::function<void(GTlsCertificate*)>& trust, Opened opened);

  // When no call waits any more, the server closes every connection and stops listening; the
  // connections' own bounds are the gate's (connection_gate.h).

  // One call's request on its way in and its reply on its way out; owned by the message.
  struct Transfer;

 private:
  static void on_early(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                       gpointer self);
  static void on_request(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                         gpointer self);
  static void on_finished(SoupServerMessage* message, gpointer self);
  // Server thread.
  void serve();
  Result<guint> listen();
  void close_when_idle();
  void answer_preflight(SoupServerMessage* message, std::string_view token,
                        const std::string& origin);
  // The answer of the call that `message` brought the bytes of; callable on any thread.
  std::function<void(Reply)> answer_for(SoupServerMessage* message, const std::string& origin);
  void finish_call(SoupServerMessage* message, const std::string& origin, ReplyOnWire wire);
  static void respond(SoupServerMessage* message, Transfer& transfer, const std::string& origin,
                      ReplyOnWire wire);

  ByteCalls& calls_;
  RunCall run_;
  Ref<GTlsCertificate> certificate_;
  Ref<GMainContext> context_;
  Ref<GMainLoop> loop_;
  SoupServer* server_ = nullptr;    // made and used on the server's thread only
  ConnectionGate* gate_ = nullptr;  // the listening socket and its gate; server thread only
  guint port_ = 0;                  // 0 while not listening; server thread only
  int in_flight_ = 0;               // server thread only
  std::thread thread_;
};

}  // namespace vossel::gtk
