#pragma once
// The replies of calls made in a test, as they arrive from whichever thread sends them, each with
// the tag of the responder that carried it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/invocation.h"

namespace vossel::testing {

class Replies {
 public:
  // How long a test waits for its replies before it looks at what has come.
  static constexpr std::chrono::seconds kPatience{30};

  Responder responder(std::string tag = {}) {
    {
      std::lock_guard lock(mutex_);
      ++expected_;
    }
    return Responder([this, tag = std::move(tag)](Reply reply) {
      std::lock_guard lock(mutex_);
      received_.emplace_back(tag, std::move(reply));
      arrived_.notify_all();
    });
  }

  // Waits until every responder handed out has answered; gives every reply so far, in the order
  // of arrival.
  std::vector<std::pair<std::string, Reply>> wait_all() {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, kPatience, [&] { return received_.size() >= expected_; });
    return received_;
  }

  // Waits until `count` replies have come since the last take, and takes them.
  std::vector<Reply> take(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, kPatience, [&] { return received_.size() - taken_ >= count; });
    std::vector<Reply> taken;
    for (; taken_ < received_.size(); ++taken_) taken.push_back(received_[taken_].second);
    return taken;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::size_t expected_ = 0;
  std::size_t taken_ = 0;
  std::vector<std::pair<std::string, Reply>> received_;
};

}  // namespace vossel::testing
