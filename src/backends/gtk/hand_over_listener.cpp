/*
 * Binds an abstract Unix socket to a GLib socket service and answers each connection synchronously
 * on the main loop. A connection passes the user check, then one read that must equal the expected
 * request, then the callback, then the reply. Failing either check ends it without an answer.
 */
#include "backends/gtk/hand_over_listener.h"

#include <gio/gunixsocketaddress.h>
#include <unistd.h>

#include <string_view>

#include "config/app_context.h"

namespace vossel::gtk {

Result<std::unique_ptr<HandOverListener>> HandOverListener::start(
    const std::string& name, std::function<void()> on_request) {
  // The length is passed explicitly because an abstract name is counted, not ended by a NUL.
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
  // The handler keeps the raw pointer, which stays valid when the unique_ptr moves to the caller;
  // the destructor disconnects it.
  g_signal_connect(listener->service_.get(), "incoming", G_CALLBACK(on_incoming), listener.get());
  g_socket_service_start(listener->service_.get());
  return listener;
}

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
  // A failed user lookup yields -1, which does not match our own id, so it is turned away too.
  if (!credentials || g_credentials_get_unix_user(credentials.get(), nullptr) != ::getuid()) {
    return TRUE;
  }
  // The request is a few bytes that the caller sends at once; a caller that sends nothing
  // holds the main loop for one second at most.
  g_socket_set_timeout(socket, 1);
  char request[16] = {};
  const gssize received = g_socket_receive(socket, request, sizeof request, nullptr, nullptr);
  // Zero means the peer closed and -1 an error or the timeout; both must be ruled out before the
  // cast, where -1 would become a huge length.
  if (received <= 0 ||
      std::string_view(request, static_cast<std::size_t>(received)) != config::kHandOverRequest) {
    return TRUE;
  }
  // Runs before the reply is sent, so a caller that reads the answer knows the callback has
  // returned.
  static_cast<HandOverListener*>(self)->on_request_();
  const auto answer = config::kHandOverAnswer;
  g_socket_send(socket, answer.data(), answer.size(), nullptr, nullptr);
  return TRUE;
}

}  // namespace vossel::gtk
