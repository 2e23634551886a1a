#include "base/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/file_system.h"

namespace vossel {

Result<InstanceLock> InstanceLock::try_acquire(const std::filesystem::path& folder) {
  if (auto created = fs::create_folders(folder); !created) return created.failure();
  // Close-on-exec, so that a process this one starts (a restart) does not inherit the lock.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(store_error(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return InstanceLock(fd, State::held_here);
  const int error = errno;
  ::close(fd);
  if (error == EWOULDBLOCK) return InstanceLock(-1, State::held_elsewhere);
  return fail(store_error(error));
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    state_ = other.state_;
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  release();
}

void InstanceLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace vossel
