#pragma once
// A port on loopback for the tests that need one where nothing answers.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vossel::testing {

// A port on loopback that nothing listens on: one the kernel handed out and that was closed again.
inline int closed_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace vossel::testing
