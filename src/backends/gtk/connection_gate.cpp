#include "backends/gtk/connection_gate.h"

#include <algorithm>
#include <string>
#include <utility>

namespace vossel::gtk {

// A connection from its acceptance until its TLS handshake is done; then the library serves it.
struct ConnectionGate::Incoming {
  Ref<GSocketConnection> connection;
  Ref<GCancellable> cancellable = Ref<GCancellable>::adopt(g_cancellable_new());
  Ref<GSource> first_bytes;  // waits for the client's first bytes
  Ref<GSource> deadline;     // closes the connection at the handshake limit
  bool spoke = false;        // the client has sent its first bytes

  Incoming() = default;
  Incoming(const Incoming&) = delete;
  Incoming& operator=(const Incoming&) = delete;
  ~Incoming() { stop_waiting(); }
  void stop_waiting() {
    for (Ref<GSource>* source : {&first_bytes, &deadline}) {
      if (!*source) continue;
      g_source_destroy(source->get());
      *source = Ref<GSource>();
    }
  }
};

ConnectionGate::ConnectionGate(GTlsCertificate* certificate, GMainContext* context, Admit admit)
    : certificate_(certificate), context_(context), admit_(std::move(admit)) {}

ConnectionGate::~ConnectionGate() {
  close();
}

Result<guint> ConnectionGate::listen() {
  service_ = Ref<GSocketService>::adopt(g_socket_service_new());
  g_socket_listener_set_backlog(G_SOCKET_LISTENER(service_.get()), kListenBacklog);
  Ref<GInetAddress> loopback =
      Ref<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  Ref<GSocketAddress> address =
      Ref<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), 0));
  Ref<GSocketAddress> bound;
  Error error;
  const gboolean listening = g_socket_listener_add_address(
      G_SOCKET_LISTENER(service_.get()), address.get(), G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
      nullptr, bound.out(), error.out());
  if (!listening) {
    service_ = Ref<GSocketService>();
    return fail("the loopback server could not listen: " + error_message(error, "unknown error"));
  }
  g_signal_connect(service_.get(), "incoming", G_CALLBACK(on_incoming), this);
  g_socket_service_start(service_.get());
  return g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
}

namespace {

// What each of a connection's sources holds: the gate, the connection for as long as it waits,
// and what the gate does when the source fires.
struct IncomingHook {
  ConnectionGate* gate;
  std::weak_ptr<ConnectionGate::Incoming> incoming;
  Ref<GSource> ConnectionGate::Incoming::*source;
  void (ConnectionGate::*then)(const std::shared_ptr<ConnectionGate::Incoming>&);

  void fire() const {
    auto alive = incoming.lock();
    if (!alive) return;
    // The source is done once it has fired; it is not destroyed from its own callback.
    (*alive).*source = Ref<GSource>();
    (gate->*then)(alive);
  }
};

void free_hook(gpointer data) {
  delete static_cast<IncomingHook*>(data);
}

}  // namespace

gboolean ConnectionGate::on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                                     gpointer self) {
  auto* gate = static_cast<ConnectionGate*>(self);
  if (!gate->make_room()) {
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return TRUE;
  }
  GSocket* socket = g_socket_connection_get_socket(connection);
  // Every later read and write of the connection, the library's included, ends after this long
  // without progress.
  g_socket_set_timeout(socket, kIdleLimitSeconds);
  auto incoming = std::make_shared<Incoming>();
  incoming->connection = Ref<GSocketConnection>::retain(connection);
  gate->incoming_.push_back(incoming);
  gate->watch(incoming, socket);
  return TRUE;
}

bool ConnectionGate::make_room() {
  if (incoming_.size() + *established_ < kMaxConnections) return true;
  // The oldest connection that has sent nothing makes room first, then the oldest still in its
  // handshake; the page's own connection speaks at once, so silent ones never push it out.
  auto oldest = std::find_if(incoming_.begin(), incoming_.end(),
                             [](const auto& waiting) { return !waiting->spoke; });
  if (oldest == incoming_.end()) oldest = incoming_.begin();
  if (oldest == incoming_.end()) return false;
  drop_incoming(*oldest);
  return true;
}

void ConnectionGate::watch(const std::shared_ptr<Incoming>& incoming, GSocket* socket) {
  incoming->deadline = Ref<GSource>::adopt(g_timeout_source_new(kHandshakeLimitMs));
  g_source_set_callback(
      incoming->deadline.get(),
      [](gpointer data) -> gboolean {
        static_cast<IncomingHook*>(data)->fire();
        return G_SOURCE_REMOVE;
      },
      new IncomingHook{this, incoming, &Incoming::deadline, &ConnectionGate::drop_incoming},
      free_hook);
  g_source_attach(incoming->deadline.get(), context_);

  incoming->first_bytes = Ref<GSource>::adopt(g_socket_create_source(
      socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr));
  g_source_set_callback(
      incoming->first_bytes.get(), G_SOURCE_FUNC(+[](GSocket*, GIOCondition, gpointer data) {
        static_cast<IncomingHook*>(data)->fire();
        return gboolean{G_SOURCE_REMOVE};
      }),
      new IncomingHook{this, incoming, &Incoming::first_bytes, &ConnectionGate::start_handshake},
      free_hook);
  g_source_attach(incoming->first_bytes.get(), context_);
}

// What a handshake under way holds: the gate, and the connection whatever becomes of it.
struct ConnectionGate::Handshake {
  ConnectionGate* gate;
  std::shared_ptr<Incoming> incoming;
};

void ConnectionGate::start_handshake(const std::shared_ptr<Incoming>& incoming) {
  incoming->spoke = true;
  Ref<GIOStream> tls = Ref<GIOStream>::adopt(
      g_tls_server_connection_new(G_IO_STREAM(incoming->connection.get()), certificate_, nullptr));
  if (!tls) {
    drop_incoming(incoming);
    return;
  }
  // The stream's reference goes along with the handshake and comes back in its answer.
  GTlsConnection* secured = G_TLS_CONNECTION(tls.release());
  g_tls_connection_handshake_async(
      secured, G_PRIORITY_DEFAULT, incoming->cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Handshake> handshake(static_cast<Handshake*>(data));
        Ref<GIOStream> stream = Ref<GIOStream>::adopt(G_IO_STREAM(source));
        const bool done =
            g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), result, nullptr) != FALSE;
        handshake->gate->finish_handshake(handshake->incoming, std::move(stream), done);
      },
      new Handshake{this, incoming});
}

void ConnectionGate::finish_handshake(const std::shared_ptr<Incoming>& incoming,
                                      Ref<GIOStream> secured, bool done) {
  const auto found = std::find(incoming_.begin(), incoming_.end(), incoming);
  // Dropped meanwhile (its limit passed, or the server closed): nothing more to do.
  if (found == incoming_.end()) return;
  if (!done) {
    drop_incoming(incoming);
    return;
  }
  GSocketConnection* plain = incoming->connection.get();
  Ref<GSocketAddress> local =
      Ref<GSocketAddress>::adopt(g_socket_connection_get_local_address(plain, nullptr));
  Ref<GSocketAddress> remote =
      Ref<GSocketAddress>::adopt(g_socket_connection_get_remote_address(plain, nullptr));
  incoming->stop_waiting();
  incoming_.erase(found);
  if (!local || !remote) return;
  // The server holds the connection from here; the count follows it until it is freed.
  ++*established_;
  g_object_set_data_full(G_OBJECT(secured.get()), "vossel-established",
                         new std::shared_ptr<std::size_t>(established_), [](gpointer count) {
                           auto* established = static_cast<std::shared_ptr<std::size_t>*>(count);
                           --**established;
                           delete established;
                         });
  admit_(secured.get(), local.get(), remote.get());
}

void ConnectionGate::drop_incoming(const std::shared_ptr<Incoming>& incoming) {
  const auto found = std::find(incoming_.begin(), incoming_.end(), incoming);
  if (found == incoming_.end()) return;
  incoming->stop_waiting();
  // A handshake under way runs on a TLS worker that still uses the socket: it is cancelled, and
  // the socket closes when the handshake lets go of the connection. A connection that never
  // spoke is closed at once.
  g_cancellable_cancel(incoming->cancellable.get());
  if (!incoming->spoke)
    g_io_stream_close(G_IO_STREAM(incoming->connection.get()), nullptr, nullptr);
  incoming_.erase(found);
}

void ConnectionGate::close() {
  if (!service_) return;
  g_socket_service_stop(service_.get());
  g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
  g_signal_handlers_disconnect_by_data(service_.get(), this);
  service_ = Ref<GSocketService>();
  while (!incoming_.empty()) drop_incoming(incoming_.front());
}

}  // namespace vossel::gtk
