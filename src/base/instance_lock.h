#pragma once
// One process at a time on a data folder. Each process holds the whole settings file in memory
// and writes it back whole after every change, so two processes on one folder would write each
// other's changes away. The lock is the kernel's, taken on the folder itself: it needs no file
// of its own and goes with the process however the process ends.

#include <filesystem>
#include <utility>

#include "base/file_descriptor.h"
#include "base/result.h"

namespace vossel {

class InstanceLock {
 public:
  enum class State { held_here, held_elsewhere };

  // Creates the folder when it is missing, then tries the lock without waiting.
  static Result<InstanceLock> try_acquire(const std::filesystem::path& folder);

  State state() const { return state_; }
  // Gives the lock back before the process ends, for a restart that must find it free.
  void release() { folder_ = FileDescriptor(); }

 private:
  InstanceLock(FileDescriptor folder, State state) : folder_(std::move(folder)), state_(state) {}
  FileDescriptor folder_;
  State state_ = State::held_elsewhere;
};

}  // namespace vossel
