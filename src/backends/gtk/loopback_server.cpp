#include "backends/gtk/loopback_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace vossel::gtk {
namespace {

constexpr std::string_view kBytesPath = "/bytes/";
constexpr const char* kTransferKey = "vossel-transfer";

template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
  void operator()(T* object) const { Free(object); }
};
using Key = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;
using Extension =
    std::unique_ptr<X509_EXTENSION, OpenSslDeleter<X509_EXTENSION, X509_EXTENSION_free>>;
using Memory = std::unique_ptr<BIO, OpenSslDeleter<BIO, BIO_free_all>>;

// A self-signed certificate for 127.0.0.1 with a fresh P-256 key. Both live only in this
// process's memory; the PEM text that carries them to GLib is wiped once read.
Result<Ref<GTlsCertificate>> make_certificate() {
  const auto failed = [] { return fail("the loopback server's certificate could not be made"); };
  Key key(EVP_EC_gen("P-256"));
  Certificate certificate(X509_new());
  if (!key || !certificate) return failed();
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return failed();
  serial[0] &= 0x7F;  // a positive number
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  const bool serial_set =
      number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
  BN_free(number);
  if (!serial_set) return failed();
  constexpr long kHour = 3600;
  constexpr long kTenYears = 10L * 365 * 24 * kHour;
  X509_NAME* name = X509_get_subject_name(certificate.get());
  const auto* common_name = reinterpret_cast<const unsigned char*>("127.0.0.1");
  X509V3_CTX extension_context;
  X509V3_set_ctx_nodb(&extension_context);
  X509V3_set_ctx(&extension_context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
  const bool built =
      X509_set_version(certificate.get(), 2) == 1 &&
      X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kHour) != nullptr &&
      X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kTenYears) != nullptr &&
      X509_set_pubkey(certificate.get(), key.get()) == 1 &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, common_name, -1, -1, 0) == 1 &&
      X509_set_issuer_name(certificate.get(), name) == 1;
  if (!built) return failed();
  Extension alternative_name(
      X509V3_EXT_conf_nid(nullptr, &extension_context, NID_subject_alt_name, "IP:127.0.0.1"));
  if (!alternative_name || X509_add_ext(certificate.get(), alternative_name.get(), -1) != 1 ||
      X509_sign(certificate.get(), key.get(), EVP_sha256()) == 0) {
    return failed();
  }
  Memory pem(BIO_new(BIO_s_mem()));
  if (!pem || PEM_write_bio_X509(pem.get(), certificate.get()) != 1 ||
      PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return failed();
  }
  char* text = nullptr;
  const long length = BIO_get_mem_data(pem.get(), &text);
  GError* raw_error = nullptr;
  Ref<GTlsCertificate> made = Ref<GTlsCertificate>::adopt(
      g_tls_certificate_new_from_pem(text, static_cast<gssize>(length), &raw_error));
  Error error(raw_error);
  OPENSSL_cleanse(text, static_cast<std::size_t>(length));
  if (!made) {
    return fail(std::string("the loopback server's certificate could not be read: ") +
                (error ? error->message : "unknown error"));
  }
  return made;
}

std::string header(SoupServerMessage* message, const char* name) {
  const char* value =
      soup_message_headers_get_one(soup_server_message_get_request_headers(message), name);
  return value == nullptr ? std::string() : std::string(value);
}

// Every answer of this server may be read by the page that asked, and by no other origin.
void allow_origin(SoupServerMessage* message, const std::string& origin) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  if (origin.empty()) return;
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", origin.c_str());
  soup_message_headers_replace(headers, "Access-Control-Expose-Headers", kExposedReplyHeaders);
  soup_message_headers_replace(headers, "Vary", "Origin");
}

void answer_text(SoupServerMessage* message, guint status, const std::string& text) {
  soup_server_message_set_response(message, "text/plain; charset=utf-8", SOUP_MEMORY_COPY,
                                   text.data(), text.size());
  soup_server_message_set_status(message, status, nullptr);
}

}  // namespace

// One call's bytes on their way in; owned by the request's message.
struct LoopbackServer::Transfer {
  PendingByteCall call;
  PartReceiver receiver;
  Result<void> received;
  // Set when the message is done, its response sent or its connection lost.
  bool finished;
};

// A connection from its acceptance until its TLS handshake is done; then the library serves it.
struct LoopbackServer::Incoming {
  Ref<GSocketConnection> connection;
  Ref<GCancellable> cancellable = Ref<GCancellable>::adopt(g_cancellable_new());
  GSource* first_bytes = nullptr;  // waits for the client's first bytes
  GSource* deadline = nullptr;     // closes the connection at the handshake limit
  bool spoke = false;              // the client has sent its first bytes

  Incoming() = default;
  Incoming(const Incoming&) = delete;
  Incoming& operator=(const Incoming&) = delete;
  ~Incoming() { stop_waiting(); }
  void stop_waiting() {
    for (GSource** source : {&first_bytes, &deadline}) {
      if (*source == nullptr) continue;
      g_source_destroy(*source);
      g_source_unref(*source);
      *source = nullptr;
    }
  }
};

LoopbackServer::LoopbackServer(ByteCalls& calls, RunCall run)
    : calls_(calls), run_(std::move(run)) {}

LoopbackServer::~LoopbackServer() {
  if (!thread_.joinable()) return;
  g_main_context_invoke(
      context_,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      loop_);
  thread_.join();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void LoopbackServer::open(const std::function<void(GTlsCertificate*)>& trust, Opened opened) {
  if (!thread_.joinable()) {
    auto certificate = make_certificate();
    if (!certificate) {
      opened(certificate.failure());
      return;
    }
    certificate_ = std::move(*certificate);
    trust(certificate_.get());
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      server_ = SOUP_SERVER(soup_server_new("tls-certificate", certificate_.get(), nullptr));
      // The library runs the handlers of the longest matching path only, so the bytes' path has
      // both of its handlers and every other path the one that refuses it.
      soup_server_add_early_handler(server_, kBytesPath.data(), on_early, this, nullptr);
      soup_server_add_handler(server_, kBytesPath.data(), on_request, this, nullptr);
      soup_server_add_handler(server_, nullptr, on_request, this, nullptr);
      // Connections are handed to the library one by one, not through a listener of its own, and
      // it then ends each one after its answer; the answer says so, so that no client sends its
      // next request on a connection that is about to close.
      g_signal_connect(server_, "request-started",
                       G_CALLBACK(+[](SoupServer*, SoupServerMessage* message, gpointer) {
                         soup_message_headers_replace(
                             soup_server_message_get_response_headers(message), "Connection",
                             "close");
                       }),
                       nullptr);
      g_main_loop_run(loop_);
      if (service_ != nullptr) {
        g_socket_service_stop(service_);
        g_object_unref(std::exchange(service_, nullptr));
      }
      incoming_.clear();
      soup_server_disconnect(server_);
      g_object_unref(server_);
      g_main_context_pop_thread_default(context_);
    });
  }
  // The main thread does not wait for the server's thread: the answer comes from there.
  auto* job = new Opened(std::move(opened));
  g_main_context_invoke_full(
      context_, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* server = static_cast<std::pair<LoopbackServer*, Opened*>*>(data);
        auto port = server->first->listen();
        (*server->second)(port ? Result<std::string>("https://127.0.0.1:" + std::to_string(*port))
                               : Result<std::string>(port.failure()));
        return G_SOURCE_REMOVE;
      },
      new std::pair<LoopbackServer*, Opened*>(this, job),
      [](gpointer data) {
        auto* server = static_cast<std::pair<LoopbackServer*, Opened*>*>(data);
        delete server->second;
        delete server;
      });
}

Result<guint> LoopbackServer::listen() {
  if (port_ != 0) return port_;
  // The server's own listening socket, not the library's: a connection is handed to the library
  // only once its handshake is done, so that one that sends nothing never holds a TLS worker.
  service_ = g_socket_service_new();
  g_socket_listener_set_backlog(G_SOCKET_LISTENER(service_), kListenBacklog);
  Ref<GInetAddress> loopback =
      Ref<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  Ref<GSocketAddress> address =
      Ref<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), 0));
  GSocketAddress* bound = nullptr;
  GError* raw_error = nullptr;
  const gboolean listening = g_socket_listener_add_address(
      G_SOCKET_LISTENER(service_), address.get(), G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP,
      nullptr, &bound, &raw_error);
  Error error(raw_error);
  Ref<GSocketAddress> effective = Ref<GSocketAddress>::adopt(bound);
  if (!listening) {
    g_object_unref(std::exchange(service_, nullptr));
    return fail(std::string("the loopback server could not listen: ") +
                (error ? error->message : "unknown error"));
  }
  port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective.get()));
  g_signal_connect(service_, "incoming", G_CALLBACK(on_incoming), this);
  g_socket_service_start(service_);
  // A page that got a ticket and never sent its bytes must not keep the server listening: the
  // server looks again now and then, and stops once no ticket is left.
  GSource* check = g_timeout_source_new_seconds(5);
  g_source_set_callback(
      check,
      [](gpointer self) -> gboolean {
        auto* server = static_cast<LoopbackServer*>(self);
        server->close_when_idle();
        return server->port_ != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(check, context_);
  g_source_unref(check);
  return port_;
}

namespace {

// What a connection's sources hold: the server, and the connection for as long as it waits.
struct IncomingHook {
  LoopbackServer* server;
  std::weak_ptr<LoopbackServer::Incoming> incoming;
};

void free_hook(gpointer data) {
  delete static_cast<IncomingHook*>(data);
}

}  // namespace

gboolean LoopbackServer::on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                                     gpointer self) {
  auto* server = static_cast<LoopbackServer*>(self);
  if (server->incoming_.size() + server->established_ >= kMaxConnections) {
    // The oldest connection that has sent nothing makes room first, then the oldest still in its
    // handshake; the page's own connection speaks at once, so silent ones never push it out.
    auto oldest = std::find_if(server->incoming_.begin(), server->incoming_.end(),
                               [](const auto& waiting) { return !waiting->spoke; });
    if (oldest == server->incoming_.end()) oldest = server->incoming_.begin();
    if (oldest == server->incoming_.end()) {
      g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
      return TRUE;
    }
    server->drop_incoming(*oldest);
  }
  GSocket* socket = g_socket_connection_get_socket(connection);
  // Every later read and write of the connection, the library's included, ends after this long
  // without progress.
  g_socket_set_timeout(socket, kIdleLimitSeconds);
  auto incoming = std::make_shared<Incoming>();
  incoming->connection = Ref<GSocketConnection>::retain(connection);
  server->incoming_.push_back(incoming);

  incoming->deadline = g_timeout_source_new(kHandshakeLimitMs);
  g_source_set_callback(
      incoming->deadline,
      [](gpointer data) -> gboolean {
        const auto* hook = static_cast<IncomingHook*>(data);
        if (auto alive = hook->incoming.lock()) {
          // The source is done once it has fired; it is not destroyed from its own callback.
          g_source_unref(std::exchange(alive->deadline, nullptr));
          hook->server->drop_incoming(alive);
        }
        return G_SOURCE_REMOVE;
      },
      new IncomingHook{server, incoming}, free_hook);
  g_source_attach(incoming->deadline, server->context_);

  incoming->first_bytes = g_socket_create_source(
      socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
  g_source_set_callback(incoming->first_bytes,
                        G_SOURCE_FUNC(+[](GSocket*, GIOCondition, gpointer data) -> gboolean {
                          const auto* hook = static_cast<IncomingHook*>(data);
                          if (auto alive = hook->incoming.lock()) {
                            g_source_unref(std::exchange(alive->first_bytes, nullptr));
                            hook->server->start_handshake(alive);
                          }
                          return G_SOURCE_REMOVE;
                        }),
                        new IncomingHook{server, incoming}, free_hook);
  g_source_attach(incoming->first_bytes, server->context_);
  return TRUE;
}

void LoopbackServer::start_handshake(const std::shared_ptr<Incoming>& incoming) {
  incoming->spoke = true;
  GError* raw_error = nullptr;
  GIOStream* tls = g_tls_server_connection_new(G_IO_STREAM(incoming->connection.get()),
                                               certificate_.get(), &raw_error);
  Error error(raw_error);
  if (tls == nullptr) {
    drop_incoming(incoming);
    return;
  }
  struct Handshake {
    LoopbackServer* server;
    std::shared_ptr<Incoming> incoming;
  };
  g_tls_connection_handshake_async(
      G_TLS_CONNECTION(tls), G_PRIORITY_DEFAULT, incoming->cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Handshake> handshake(static_cast<Handshake*>(data));
        Ref<GIOStream> secured = Ref<GIOStream>::adopt(G_IO_STREAM(source));
        const bool done =
            g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), result, nullptr) != FALSE;
        LoopbackServer* server = handshake->server;
        auto& waiting = server->incoming_;
        const auto found = std::find(waiting.begin(), waiting.end(), handshake->incoming);
        // Dropped meanwhile (its limit passed, or the server closed): nothing more to do.
        if (found == waiting.end()) return;
        if (!done) {
          server->drop_incoming(handshake->incoming);
          return;
        }
        GSocketConnection* plain = handshake->incoming->connection.get();
        Ref<GSocketAddress> local =
            Ref<GSocketAddress>::adopt(g_socket_connection_get_local_address(plain, nullptr));
        Ref<GSocketAddress> remote =
            Ref<GSocketAddress>::adopt(g_socket_connection_get_remote_address(plain, nullptr));
        handshake->incoming->stop_waiting();
        waiting.erase(found);
        if (!local || !remote) return;
        // The library holds the connection from here; the count follows it until it is freed.
        ++server->established_;
        g_object_weak_ref(
            G_OBJECT(secured.get()),
            [](gpointer self, GObject*) { --static_cast<LoopbackServer*>(self)->established_; },
            server);
        soup_server_accept_iostream(server->server_, secured.get(), local.get(), remote.get(),
                                    nullptr);
      },
      new Handshake{this, incoming});
}

void LoopbackServer::drop_incoming(const std::shared_ptr<Incoming>& incoming) {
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

void LoopbackServer::close_when_idle() {
  if (port_ == 0 || in_flight_ > 0 || calls_.any_waiting()) return;
  g_socket_service_stop(service_);
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_signal_handlers_disconnect_by_data(service_, this);
  g_object_unref(std::exchange(service_, nullptr));
  while (!incoming_.empty()) drop_incoming(incoming_.front());
  soup_server_disconnect(server_);
  port_ = 0;
}

void LoopbackServer::on_early(SoupServer*, SoupServerMessage* message, const char* path,
                              GHashTable*, gpointer self) {
  auto* server = static_cast<LoopbackServer*>(self);
  if (std::strcmp(soup_server_message_get_method(message), SOUP_METHOD_POST) != 0) return;
  // Nothing of a body is kept by the library: what is accepted goes straight to its part.
  soup_message_body_set_accumulate(soup_server_message_get_request_body(message), FALSE);
  const std::string origin = header(message, "Origin");
  const std::string_view token = std::string_view(path).substr(kBytesPath.size());
  auto call = origin.empty() ? std::nullopt : server->calls_.claim(token, origin);
  if (!call) {
    allow_origin(message, origin);
    answer_text(message, SOUP_STATUS_FORBIDDEN, kUnknownByteCall);
    return;
  }
  allow_origin(message, origin);
  PartReceiver receiver(call->parts);
  auto* transfer = new Transfer{std::move(*call), std::move(receiver), {}, false};
  g_object_set_data_full(G_OBJECT(message), kTransferKey, transfer,
                         [](gpointer data) { delete static_cast<Transfer*>(data); });
  g_signal_connect(
      message, "got-chunk", G_CALLBACK(+[](SoupServerMessage*, GBytes* chunk, gpointer data) {
        auto* receiving = static_cast<Transfer*>(data);
        if (!receiving->received) return;
        gsize size = 0;
        const auto* bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &size));
        receiving->received = receiving->receiver.feed({bytes, size});
      }),
      transfer);
  // From here until its response has gone out (or its page has gone away) the call keeps the
  // server listening: closing it would cut this connection too.
  ++server->in_flight_;
  g_signal_connect(message, "finished", G_CALLBACK(on_finished), server);
}

void LoopbackServer::on_finished(SoupServerMessage* message, gpointer self) {
  auto* server = static_cast<LoopbackServer*>(self);
  auto* transfer = static_cast<Transfer*>(g_object_get_data(G_OBJECT(message), kTransferKey));
  if (transfer != nullptr) transfer->finished = true;
  --server->in_flight_;
  // Not from inside the message's own signal: closing ends its connection.
  GSource* later = g_idle_source_new();
  g_source_set_callback(
      later,
      [](gpointer data) -> gboolean {
        static_cast<LoopbackServer*>(data)->close_when_idle();
        return G_SOURCE_REMOVE;
      },
      server, nullptr);
  g_source_attach(later, server->context_);
  g_source_unref(later);
}

void LoopbackServer::on_request(SoupServer*, SoupServerMessage* message, const char* path,
                                GHashTable*, gpointer self) {
  auto* server = static_cast<LoopbackServer*>(self);
  const std::string_view method = soup_server_message_get_method(message);
  if (!std::string_view(path).starts_with(kBytesPath)) {
    answer_text(message, SOUP_STATUS_NOT_FOUND, "Not found");
    return;
  }
  const std::string origin = header(message, "Origin");
  if (method == SOUP_METHOD_OPTIONS) {
    // A preflight (a Blob whose type is not a simple one asks for it) claims nothing.
    const std::string_view token = std::string_view(path).substr(kBytesPath.size());
    if (origin.empty() || !server->calls_.waiting_for(token, origin)) {
      answer_text(message, SOUP_STATUS_FORBIDDEN, kUnknownByteCall);
      return;
    }
    allow_origin(message, origin);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    soup_message_headers_replace(headers, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_replace(headers, "Access-Control-Allow-Headers", "Content-Type");
    soup_server_message_set_status(message, SOUP_STATUS_NO_CONTENT, nullptr);
    return;
  }
  auto* transfer = static_cast<Transfer*>(g_object_get_data(G_OBJECT(message), kTransferKey));
  if (method != SOUP_METHOD_POST || transfer == nullptr) {
    answer_text(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "Only POST carries a call's bytes");
    return;
  }
  Result<std::vector<BytePart>> parts =
      transfer->received ? std::move(transfer->receiver).finish()
                         : Result<std::vector<BytePart>>(transfer->received.failure());
  if (!parts) {
    answer_text(message, SOUP_STATUS_BAD_REQUEST,
                "The call's bytes could not be read: " + parts.error());
    return;
  }
  // The reply comes later, from whichever thread the command ends on; until then the message
  // waits. A page that goes away meanwhile finishes it, and its reply is then dropped.
  soup_server_message_pause(message);
  g_object_ref(message);
  server->run_(std::move(transfer->call), std::move(*parts),
               [server, message, origin](Reply reply) {
                 // The reply is put into its wire form on the thread that made it.
                 auto wire = std::make_shared<ReplyOnWire>(reply_on_wire(std::move(reply)));
                 auto* job = new std::function<void()>([server, message, origin, wire] {
                   server->finish_call(message, origin, std::move(*wire));
                 });
                 g_main_context_invoke_full(
                     server->context_, G_PRIORITY_DEFAULT,
                     [](gpointer data) -> gboolean {
                       (*static_cast<std::function<void()>*>(data))();
                       return G_SOURCE_REMOVE;
                     },
                     job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
               });
}

void LoopbackServer::finish_call(SoupServerMessage* message, const std::string& origin,
                                 ReplyOnWire wire) {
  const auto* transfer = static_cast<Transfer*>(g_object_get_data(G_OBJECT(message), kTransferKey));
  if (transfer != nullptr && !transfer->finished) {
    allow_origin(message, origin);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    for (const auto& [name, value] : wire.headers) {
      soup_message_headers_replace(headers, name.c_str(), value.c_str());
    }
    soup_message_headers_set_content_type(headers, wire.content_type.c_str(), nullptr);
    soup_message_headers_set_content_length(headers, static_cast<goffset>(wire.size));
    SoupMessageBody* body = soup_server_message_get_response_body(message);
    for (GBytes* piece : wire.body) soup_message_body_append_bytes(body, piece);
    soup_server_message_set_status(message, static_cast<guint>(wire.status), nullptr);
    soup_server_message_unpause(message);
  }
  g_object_unref(message);
}

}  // namespace vossel::gtk
