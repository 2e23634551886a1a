#include "backends/gtk/hand_over_listener.h"

#include <gio/gunixsocketaddress.h>
#include <glib-unix.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

namespace vossel::gtk {

// One connection of our own user that has not sent its whole request yet.
struct HandOverListener::Waiting {
  HandOverListener* listener = nullptr;
  Ref<GSocketConnection> connection;
  // What the connection has sent so far, at most kHandOverRequestBytes.
  std::string request;
  // Declared last, so that they are removed first: neither callback can run on a connection
  // that is being closed.
  SourceId readable;
  SourceId deadline;

  int fd() const { return g_socket_get_fd(g_socket_connection_get_socket(connection.get())); }
};

Result<std::unique_ptr<HandOverListener>> HandOverListener::start(const std::string& name,
                                                                  OnRequest on_request) {
  auto address = Ref<GSocketAddress>::adopt(g_unix_socket_address_new_with_type(
      name.c_str(), static_cast<gint>(name.size()), G_UNIX_SOCKET_ADDRESS_ABSTRACT));
  auto service = Ref<GSocketService>::adopt(g_socket_service_new());
  GError* raw_error = nullptr;
  const gboolean added = g_socket_listener_add_address(
      G_SOCKET_LISTENER(service.get()), address.get(), G_SOCKET_TYPE_STREAM,
      G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &raw_error);
  Error error(raw_error);
  if (!added) return fail(error ? error->message : "the hand-over socket cannot listen");
  std::unique_ptr<HandOverListener> listener(
      new HandOverListener(std::move(service), std::move(on_request)));
  g_signal_connect(listener->service_.get(), "incoming", G_CALLBACK(on_incoming), listener.get());
  g_socket_service_start(listener->service_.get());
  return listener;
}

HandOverListener::HandOverListener(Ref<GSocketService> service, OnRequest on_request)
    : service_(std::move(service)), on_request_(std::move(on_request)) {}

HandOverListener::~HandOverListener() {
  g_socket_service_stop(service_.get());
  g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
  g_signal_handlers_disconnect_by_data(service_.get(), this);
}

gboolean HandOverListener::on_incoming(GSocketService*, GSocketConnection* connection, GObject*,
                                       gpointer self) {
  GSocket* socket = g_socket_connection_get_socket(connection);
  // Any local user can reach an abstract socket; only our own user may bring the window up.
  auto credentials = Ref<GCredentials>::adopt(g_socket_get_credentials(socket, nullptr));
  if (!credentials || g_credentials_get_unix_user(credentials.get(), nullptr) != ::getuid()) {
    return TRUE;
  }
  static_cast<HandOverListener*>(self)->wait_for_request(
      Ref<GSocketConnection>::retain(connection));
  return TRUE;
}

void HandOverListener::wait_for_request(Ref<GSocketConnection> connection) {
  // The oldest waiting connection has had the most time to speak and has not. A second start
  // speaks as soon as it is connected and is read on the next turn of the loop, so connections
  // that another program keeps opening push out their own kind rather than it.
  if (waiting_.size() >= kHandOverWaitingConnections) waiting_.pop_front();
  auto waiting = std::make_unique<Waiting>();
  waiting->listener = this;
  waiting->connection = std::move(connection);
  g_socket_set_blocking(g_socket_connection_get_socket(waiting->connection.get()), FALSE);
  waiting->readable = SourceId(
      g_unix_fd_add(waiting->fd(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                    on_readable, waiting.get()));
  waiting->deadline = SourceId(
      g_timeout_add(static_cast<guint>(kHandOverRequestTime.count()), on_deadline, waiting.get()));
  waiting_.push_back(std::move(waiting));
}

gboolean HandOverListener::on_readable(gint fd, GIOCondition, gpointer data) {
  auto& waiting = *static_cast<Waiting*>(data);
  // Never more than the longest request. A request that is right so far is always shorter than
  // that (its last line is not whole yet), so there is always room for one more byte.
  std::array<char, 4096> chunk{};
  const std::size_t room = kHandOverRequestBytes - waiting.request.size();
  const ssize_t received = ::recv(fd, chunk.data(), std::min(chunk.size(), room), MSG_DONTWAIT);
  if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
    return G_SOURCE_CONTINUE;
  }
  config::ReadRequest read{config::RequestState::refused, {}};
  if (received > 0) {
    waiting.request.append(chunk.data(), static_cast<std::size_t>(received));
    read = config::read_hand_over_request(waiting.request);
  }
  if (read.state == config::RequestState::incomplete) return G_SOURCE_CONTINUE;
  // The source ends by its return value; the connection must not remove it a second time.
  waiting.readable.forget();
  if (read.state == config::RequestState::complete) {
    waiting.listener->answer(waiting, std::move(read.links));
  } else {
    // Closed, failed, or not the request.
    waiting.listener->close(waiting);
  }
  return G_SOURCE_REMOVE;
}

gboolean HandOverListener::on_deadline(gpointer data) {
  auto& waiting = *static_cast<Waiting*>(data);
  waiting.deadline.forget();
  waiting.listener->close(waiting);
  return G_SOURCE_REMOVE;
}

void HandOverListener::answer(Waiting& waiting, std::vector<std::string> links) {
  on_request_(std::move(links));
  // A few bytes into a connection's empty send buffer never have to wait; a caller that has
  // gone already simply misses the answer.
  const auto text = config::kHandOverAnswer;
  (void)::send(waiting.fd(), text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  close(waiting);
}

void HandOverListener::close(const Waiting& waiting) {
  const auto found = std::find_if(waiting_.begin(), waiting_.end(),
                                  [&](const auto& entry) { return entry.get() == &waiting; });
  if (found != waiting_.end()) waiting_.erase(found);
}

}  // namespace vossel::gtk
