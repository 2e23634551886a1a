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
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(store_error(errno));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
    return InstanceLock(std::move(fd), State::held_here);
  if (errno == EWOULDBLOCK) return InstanceLock(FileDescriptor(), State::held_elsewhere);
  return fail(store_error(errno));
}

}  // namespace vossel
