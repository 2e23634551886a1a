#pragma once
// The loopback server's listening socket and the gate every connection passes before the server
// sees it. A connection is handed on only once its TLS handshake is done, so that one that sends
// nothing never holds a TLS worker, and the gate bounds how many wait and for how long, so that no
// local process can stall the server or use up the app's descriptors.

#include <gio/gio.h>

#include <functional>
#include <list>
#include <memory>

#include "backends/gtk/handles.h"
#include "base/result.h"

namespace vossel::gtk {

class ConnectionGate {
 public:
  // Takes a connection whose handshake is done; the callee keeps what it needs of it.
  using Admit =
      std::function<void(GIOStream* secured, GSocketAddress* local, GSocketAddress* remote)>;

  // Everything runs on the thread of `context`, the server's thread; `certificate` is borrowed.
  ConnectionGate(GTlsCertificate* certificate, GMainContext* context, Admit admit);
  ConnectionGate(const ConnectionGate&) = delete;
  ConnectionGate& operator=(const ConnectionGate&) = delete;
  ~ConnectionGate();

  // Listens on 127.0.0.1 at a port of the system's choice, and returns that port.
  Result<guint> listen();
  // Stops listening and closes every connection still in its handshake; the admitted ones are
  // the server's to end.
  void close();

  // A connection must send its first bytes and finish its TLS handshake within kHandshakeLimit
  // of being accepted, else it is closed; at most kMaxConnections connections are open at once,
  // and a new one beyond that closes the oldest that is still in its handshake (those that have
  // sent nothing first), or is itself closed when none is; a connection on which nothing moves
  // for kIdleLimit is closed. A client that is closed this way sees its connection end (fetch:
  // "The desktop app did not answer: ..."), never a wait.
  static constexpr guint kHandshakeLimitMs = 2000;
  static constexpr std::size_t kMaxConnections = 64;
  static constexpr guint kIdleLimitSeconds = 10;
  static constexpr int kListenBacklog = 512;

  // A connection on its way in (defined with the gate).
  struct Incoming;

 private:
  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                              gpointer self);
  struct Handshake;
  // Whether a new connection may come in, once the oldest waiting one has made room for it.
  bool make_room();
  // Waits for the connection's first bytes, and closes it at the handshake limit.
  void watch(const std::shared_ptr<Incoming>& incoming, GSocket* socket);
  void start_handshake(const std::shared_ptr<Incoming>& incoming);
  void finish_handshake(const std::shared_ptr<Incoming>& incoming, Ref<GIOStream> secured,
                        bool done);
  void drop_incoming(const std::shared_ptr<Incoming>& incoming);

  GTlsCertificate* certificate_;
  GMainContext* context_;
  Admit admit_;
  Ref<GSocketService> service_;  // the listening socket, while there is one
  // Accepted connections still in their handshake, oldest first.
  std::list<std::shared_ptr<Incoming>> incoming_;
  // How many admitted connections are still open; shared with each of them, which may outlive
  // the gate.
  std::shared_ptr<std::size_t> established_ = std::make_shared<std::size_t>(0);
};

}  // namespace vossel::gtk
