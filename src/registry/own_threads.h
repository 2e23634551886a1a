#pragma once
// Threads started one per job, for the rows that wait on the user. The platform's folder dialog
// blocks the thread that asks for it until the user closes it, as every backend's does; run on
// the pool, each open dialog would hold one of its few workers, and a page that opened more
// dialogs at once than the pool has workers would leave every other command of the pool
// unanswered until the user closed them. A thread of its own costs a stack that the job hardly
// touches, and nothing else waits on it.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace vossel {

class OwnThreads {
 public:
  OwnThreads() = default;
  // Waits for every job still running.
  ~OwnThreads();
  OwnThreads(const OwnThreads&) = delete;
  OwnThreads& operator=(const OwnThreads&) = delete;

  void run(std::function<void()> job);
  // Waits until every job started so far has ended.
  void join();

 private:
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  // Joins the threads whose jobs have ended; the mutex is held.
  void reap_ended();

  std::mutex mutex_;
  std::list<Running> running_;
};

}  // namespace vossel
