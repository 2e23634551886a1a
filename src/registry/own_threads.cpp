#include "registry/own_threads.h"

#include <atomic>
#include <utility>

namespace vossel {

OwnThreads::~OwnThreads() {
  join();
}

void OwnThreads::run(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  reap_ended();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([job = std::move(job), ended] {
    job();
    ended->store(true);
  });
  running_.push_back(Running{std::move(thread), std::move(ended)});
}

void OwnThreads::join() {
  std::list<Running> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(running_);
  }
  for (Running& running : all) running.thread.join();
}

void OwnThreads::reap_ended() {
  for (auto it = running_.begin(); it != running_.end();) {
    if (it->ended->load()) {
      it->thread.join();
      it = running_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace vossel
