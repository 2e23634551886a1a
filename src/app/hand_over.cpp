#include "app/hand_over.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "config/hand_over.h"

namespace vossel::app {
namespace {

// Owns the descriptor so that each early return closes it; copying is deleted because two owners
// would close it twice.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string hand_over_name(const std::filesystem::path& data_dir) {
  struct stat status {};
  if (::stat(data_dir.c_str(), &status) != 0) return {};
  return "vossel-rovaru/" + std::to_string(::getuid()) + "/" + std::to_string(status.st_dev) + "/" +
         std::to_string(status.st_ino);
}

HandOver hand_over(const std::string& name, const std::vector<std::string>& links,
                   std::chrono::steady_clock::time_point deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An abstract address starts with a NUL and is exactly as long as given.
  if (name.empty() || name.size() + 1 > sizeof address.sun_path) return HandOver::not_taken;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

  const auto left = [deadline] {
    const auto now = std::chrono::steady_clock::now();
    return now >= deadline ? std::chrono::milliseconds(0)
                           : std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
  };
  Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return HandOver::not_taken;
  // Connecting waits while the app's queue of connections is full, and sending while its side
  // of the socket is; neither may outlast the deadline. A zero limit would mean no limit.
  const auto send_limit = std::max(left(), std::chrono::milliseconds(1));
  const timeval limit{static_cast<time_t>(send_limit.count() / 1000),
                      static_cast<suseconds_t>(send_limit.count() % 1000 * 1000)};
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    return HandOver::not_taken;
  }
  // Any local user can bind an abstract name; only our own user's app may take the hand-over.
  ucred peer{};
  socklen_t peer_size = sizeof peer;
  if (::getsockopt(socket.fd(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 ||
      peer.uid != ::getuid()) {
    return HandOver::not_taken;
  }
  // The whole request at once: the running app gives a connection two seconds for it from when
  // it takes the connection. At most about 16 KiB, it fits the socket's buffer, but a send may
  // still take it in parts. A request cut short is one the app refuses, never one it takes.
  const std::string request = config::hand_over_request(links);
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n =
        ::send(socket.fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return HandOver::not_taken;
    sent += static_cast<std::size_t>(n);
  }
  // From here on the app may take the request at any moment. It closes the connection without
  // an answer only when it did not take it, so only that close lets the caller try again.
  char answer[8] = {};
  std::size_t received = 0;
  while (received < config::kHandOverAnswer.size()) {
    pollfd readable{socket.fd(), POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left().count()));
    if (ready < 0 && errno == EINTR) continue;
    // Out of time, or unable to wait: either way the request stays with the app.
    if (ready <= 0) return HandOver::unanswered;
    const ssize_t n = ::recv(socket.fd(), answer + received, sizeof answer - received, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return HandOver::not_taken;
    received += static_cast<std::size_t>(n);
  }
  // Our own user's program that answers something else is not the app and took nothing.
  return std::string_view(answer, received) == config::kHandOverAnswer ? HandOver::done
                                                                       : HandOver::not_taken;
}

}  // namespace vossel::app
