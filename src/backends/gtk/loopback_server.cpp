#include "backends/gtk/loopback_server.h"

#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "backends/gtk/tls_certificate.h"
#include "base/file_system.h"
#include "base/incoming_bytes.h"

namespace vossel::gtk {
namespace {

constexpr std::string_view kBytesPath = "/bytes/";
constexpr const char* kTransferKey = "vossel-transfer";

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
  bool finished = false;
  // For a call whose command takes its bytes as they arrive: the channel they go into, whether
  // the whole body has been read, and the reply when the command answered before that (a
  // response can only go out once its request is read).
  std::shared_ptr<ByteChannel> channel = nullptr;
  bool body_read = false;
  std::optional<ReplyOnWire> early_reply = std::nullopt;
  bool paused = false;
  // Whether the server stopped reading the body because the command's queue is full.
  bool reading_paused = false;
  // A reply whose bytes are read from an open file as they are sent: the file, how many of its
  // bytes go out, and how many have been handed to the library.
  std::shared_ptr<const FileDescriptor> file = nullptr;
  std::uint64_t file_size = 0;
  std::uint64_t file_queued = 0;
};

namespace {

// How much of a file a reply reads at a time, and how many such pieces wait to be sent at most.
constexpr std::size_t kFilePiece = std::size_t{1} << 20;
constexpr int kFilePiecesAhead = 2;

// Hands the library the next piece of the transfer's file. False when the file can no longer
// give the bytes that its reply announced: it shrank, or a read failed.
bool queue_file_piece(SoupServerMessage* message, LoopbackServer::Transfer& transfer) {
  const std::uint64_t left = transfer.file_size - transfer.file_queued;
  if (left == 0) return true;
  auto* piece = new std::vector<std::uint8_t>(std::min<std::uint64_t>(left, kFilePiece));
  auto read = fs::read_at(*transfer.file, transfer.file_queued, *piece);
  if (!read || *read != piece->size()) {
    delete piece;
    return false;
  }
  transfer.file_queued += piece->size();
  Ref<GBytes> bytes = Ref<GBytes>::adopt(g_bytes_new_with_free_func(
      piece->data(), piece->size(),
      [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, piece));
  soup_message_body_append_bytes(soup_server_message_get_response_body(message), bytes.get());
  return true;
}

// Ends a reply that can no longer be sent whole: the connection closes, and the page's request
// fails rather than receive bytes other than the file's.
void cut_reply(SoupServerMessage* message) {
  Ref<GIOStream> stream = Ref<GIOStream>::adopt(soup_server_message_steal_connection(message));
  if (stream) (void)g_io_stream_close(stream.get(), nullptr, nullptr);
}

}  // namespace

LoopbackServer::LoopbackServer(ByteCalls& calls, RunCall run)
    : calls_(calls), run_(std::move(run)) {}

LoopbackServer::~LoopbackServer() {
  if (!thread_.joinable()) return;
  invoke_on(context_.get(), [loop = loop_.get()] { g_main_loop_quit(loop); });
  thread_.join();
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
    context_ = Ref<GMainContext>::adopt(g_main_context_new());
    loop_ = Ref<GMainLoop>::adopt(g_main_loop_new(context_.get(), FALSE));
    thread_ = std::thread([this] { serve(); });
  }
  // The main thread does not wait for the server's thread: the answer comes from there.
  invoke_on(context_.get(), [this, opened = std::move(opened)] {
    auto port = listen();
    opened(port ? Result<std::string>("https://127.0.0.1:" + std::to_string(*port))
                : Result<std::string>(port.failure()));
  });
}

void LoopbackServer::serve() {
  g_main_context_push_thread_default(context_.get());
  Ref<SoupServer> server =
      Ref<SoupServer>::adopt(soup_server_new("tls-certificate", certificate_.get(), nullptr));
  server_ = server.get();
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
                     soup_message_headers_replace(soup_server_message_get_response_headers(message),
                                                  "Connection", "close");
                   }),
                   nullptr);
  ConnectionGate gate(certificate_.get(), context_.get(),
                      [this](GIOStream* secured, GSocketAddress* local, GSocketAddress* remote) {
                        soup_server_accept_iostream(server_, secured, local, remote, nullptr);
                      });
  gate_ = &gate;
  g_main_loop_run(loop_.get());
  gate.close();
  gate_ = nullptr;
  soup_server_disconnect(server_);
  server_ = nullptr;
  server = Ref<SoupServer>();
  g_main_context_pop_thread_default(context_.get());
}

Result<guint> LoopbackServer::listen() {
  if (port_ != 0) return port_;
  auto port = gate_->listen();
  if (!port) return port;
  port_ = *port;
  // A page that got a ticket and never sent its bytes must not keep the server listening: the
  // server looks again now and then, and stops once no ticket is left.
  Ref<GSource> check = Ref<GSource>::adopt(g_timeout_source_new_seconds(5));
  g_source_set_callback(
      check.get(),
      [](gpointer self) -> gboolean {
        auto* server = static_cast<LoopbackServer*>(self);
        server->close_when_idle();
        return server->port_ != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(check.get(), context_.get());
  return port_;
}

void LoopbackServer::close_when_idle() {
  if (port_ == 0 || in_flight_ > 0 || calls_.any_waiting()) return;
  gate_->close();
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
  const bool streamed = streams_its_bytes(*call);
  PartReceiver receiver(streamed ? std::vector<AnnouncedPart>() : call->parts);
  auto* transfer = new Transfer{std::move(*call), std::move(receiver), {}};
  g_object_set_data_full(G_OBJECT(message), kTransferKey, transfer,
                         [](gpointer data) { delete static_cast<Transfer*>(data); });
  g_signal_connect(
      message, "got-chunk",
      G_CALLBACK(+[](SoupServerMessage* receiving_message, GBytes* chunk, gpointer data) {
        auto* receiving = static_cast<Transfer*>(data);
        if (!receiving->received) return;
        gsize size = 0;
        const auto* bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &size));
        if (receiving->channel) {
          // What comes once the command reads no more is dropped.
          const auto taken = receiving->channel->push(
              {bytes, size},
              [context = Ref<GMainContext>::retain(g_main_context_get_thread_default()),
               held = Ref<SoupServerMessage>::retain(receiving_message)]() mutable {
                // The message goes back to the server's thread, where it is let go of.
                invoke_on(context.get(), [held = std::move(held)] {
                  auto* waiting =
                      static_cast<Transfer*>(g_object_get_data(G_OBJECT(held.get()), kTransferKey));
                  if (waiting == nullptr || waiting->finished || !waiting->reading_paused) return;
                  waiting->reading_paused = false;
                  soup_server_message_unpause(held.get());
                });
              });
          if (taken == ByteChannel::Taken::queued_full) {
            // The command is behind: the server reads no more of this body until it catches up,
            // and the sender waits on the connection.
            receiving->reading_paused = true;
            soup_server_message_pause(receiving_message);
          }
          return;
        }
        receiving->received = receiving->receiver.feed({bytes, size});
      }),
      transfer);
  if (streamed) {
    // The command runs now and takes the bytes as they come; its part stays empty.
    transfer->channel = std::make_shared<ByteChannel>(transfer->call.parts.front().size);
    PendingByteCall running = std::move(transfer->call);
    running.args.incoming = std::make_shared<IncomingBytes>(transfer->channel);
    std::vector<BytePart> parts;
    parts.push_back(BytePart{running.parts.front().key, ByteBuffer()});
    server->run_(std::move(running), std::move(parts), server->answer_for(message, origin));
  }
  // From here until its response has gone out (or its page has gone away) the call keeps the
  // server listening: closing it would cut this connection too.
  ++server->in_flight_;
  g_signal_connect(message, "finished", G_CALLBACK(on_finished), server);
}

void LoopbackServer::on_finished(SoupServerMessage* message, gpointer self) {
  auto* server = static_cast<LoopbackServer*>(self);
  auto* transfer = static_cast<Transfer*>(g_object_get_data(G_OBJECT(message), kTransferKey));
  if (transfer != nullptr) {
    transfer->finished = true;
    // A body that never ended was cut: the command must not keep what came of it.
    if (transfer->channel && !transfer->body_read) {
      transfer->channel->cut("the transfer ended before all of its bytes had arrived");
    }
  }
  --server->in_flight_;
  // Not from inside the message's own signal: closing ends its connection.
  Ref<GSource> later = Ref<GSource>::adopt(g_idle_source_new());
  g_source_set_callback(
      later.get(),
      [](gpointer data) -> gboolean {
        static_cast<LoopbackServer*>(data)->close_when_idle();
        return G_SOURCE_REMOVE;
      },
      server, nullptr);
  g_source_attach(later.get(), server->context_.get());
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
    server->answer_preflight(message, std::string_view(path).substr(kBytesPath.size()), origin);
    return;
  }
  auto* transfer = static_cast<Transfer*>(g_object_get_data(G_OBJECT(message), kTransferKey));
  if (method != SOUP_METHOD_POST || transfer == nullptr) {
    answer_text(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "Only POST carries a call's bytes");
    return;
  }
  if (transfer->channel) {
    transfer->body_read = true;
    transfer->channel->complete();
    if (transfer->early_reply) {
      ReplyOnWire wire = std::move(*transfer->early_reply);
      transfer->early_reply.reset();
      respond(message, *transfer, origin, std::move(wire));
      return;
    }
    transfer->paused = true;
    soup_server_message_pause(message);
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
  transfer->paused = true;
  soup_server_message_pause(message);
  server->run_(std::move(transfer->call), std::move(*parts), server->answer_for(message, origin));
}

std::function<void(Reply)> LoopbackServer::answer_for(SoupServerMessage* message,
                                                      const std::string& origin) {
  return [this, message = Ref<SoupServerMessage>::retain(message), origin](Reply reply) mutable {
    // The reply is put into its wire form on the thread that made it; the message travels to
    // the server's thread, which drops it with the job.
    auto wire = std::make_shared<ReplyOnWire>(reply_on_wire(std::move(reply), FileBytes::streamed));
    invoke_on(context_.get(), [this, message = std::move(message), origin, wire] {
      finish_call(message.get(), origin, std::move(*wire));
    });
  };
}

void LoopbackServer::answer_preflight(SoupServerMessage* message, std::string_view token,
                                      const std::string& origin) {
  // A preflight (a Blob whose type is not a simple one asks for it) claims nothing.
  if (origin.empty() || !calls_.waiting_for(token, origin)) {
    answer_text(message, SOUP_STATUS_FORBIDDEN, kUnknownByteCall);
    return;
  }
  allow_origin(message, origin);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  soup_message_headers_replace(headers, "Access-Control-Allow-Methods", "POST");
  soup_message_headers_replace(headers, "Access-Control-Allow-Headers", "Content-Type");
  soup_server_message_set_status(message, SOUP_STATUS_NO_CONTENT, nullptr);
}

void LoopbackServer::finish_call(SoupServerMessage* message, const std::string& origin,
                                 ReplyOnWire wire) {
  auto* transfer = static_cast<Transfer*>(g_object_get_data(G_OBJECT(message), kTransferKey));
  if (transfer == nullptr || transfer->finished) return;
  if (transfer->channel && !transfer->body_read) {
    // The command answered before the body ended (it refused the call, say): the answer waits
    // for the rest of the body, which is dropped as it comes.
    transfer->early_reply.emplace(std::move(wire));
    return;
  }
  respond(message, *transfer, origin, std::move(wire));
  if (transfer->paused) {
    transfer->paused = false;
    soup_server_message_unpause(message);
  }
}

void LoopbackServer::respond(SoupServerMessage* message, Transfer& transfer,
                             const std::string& origin, ReplyOnWire wire) {
  allow_origin(message, origin);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  for (const auto& [name, value] : wire.headers) {
    soup_message_headers_replace(headers, name.c_str(), value.c_str());
  }
  soup_message_headers_set_content_type(headers, wire.content_type.c_str(), nullptr);
  soup_message_headers_set_content_length(headers, static_cast<goffset>(wire.size));
  SoupMessageBody* body = soup_server_message_get_response_body(message);
  for (const Ref<GBytes>& piece : wire.body) soup_message_body_append_bytes(body, piece.get());
  soup_server_message_set_status(message, static_cast<guint>(wire.status), nullptr);
  if (!wire.file) return;
  // The file's bytes follow a piece at a time: each piece that has gone out is dropped, and the
  // next one read in its place, so that only a few pieces are ever in memory.
  soup_message_body_set_accumulate(body, FALSE);
  transfer.file = std::move(wire.file);
  transfer.file_size = wire.file_size;
  bool readable = true;
  for (int i = 0; i < kFilePiecesAhead && readable; ++i)
    readable = queue_file_piece(message, transfer);
  if (!readable) {
    cut_reply(message);
    return;
  }
  g_signal_connect(
      message, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* sent, gpointer data) {
        auto* sending = static_cast<Transfer*>(data);
        if (!queue_file_piece(sent, *sending)) {
          // Not from inside the message's own signal.
          invoke_on(g_main_context_get_thread_default(),
                    [held = Ref<SoupServerMessage>::retain(sent)] { cut_reply(held.get()); });
        }
      }),
      &transfer);
}

}  // namespace vossel::gtk
