#include "app/hand_over.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "config/hand_over.h"

namespace vossel::app {
namespace {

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

HandOver hand_over(const std::string& name, const std::vector<std::string>& links) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An abstract address starts with a NUL and is exactly as long as given.
  if (name.empty() || name.size() + 1 > sizeof address.sun_path) return HandOver::no_answer;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

  Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.fd() < 0) return HandOver::no_answer;
  const timeval limit{2, 0};
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    return HandOver::no_answer;
  }
  // Any local user can bind an abstract name; only our own user's app may take the hand-over.
  ucred peer{};
  socklen_t peer_size = sizeof peer;
  if (::getsockopt(socket.fd(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 ||
      peer.uid != ::getuid()) {
    return HandOver::no_answer;
  }
  // The whole request at once: the running app gives a connection two seconds for it. At most
  // about 16 KiB, it fits the socket's buffer, but a send may still take it in parts.
  const std::string request = config::hand_over_request(links);
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n =
        ::send(socket.fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return HandOver::no_answer;
    sent += static_cast<std::size_t>(n);
  }
  char answer[8] = {};
  std::size_t received = 0;
  while (received < config::kHandOverAnswer.size()) {
    const ssize_t n = ::recv(socket.fd(), answer + received, sizeof answer - received, 0);
    if (n <= 0) return HandOver::no_answer;
    received += static_cast<std::size_t>(n);
  }
  return std::string_view(answer, received) == config::kHandOverAnswer ? HandOver::done
                                                                       : HandOver::no_answer;
}

}  // namespace vossel::app
