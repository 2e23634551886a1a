#pragma once
// The main-thread hand-off: GTK and WebKit belong to the thread that runs the default main
// context, and workers hand their results back through it.

#include <functional>
#include <thread>

#include "platform/platform.h"

namespace vossel::gtk {

class GlibMainThread final : public platform::MainThread {
 public:
  GlibMainThread() : owner_(std::this_thread::get_id()) {}
  bool is_current() const override { return std::this_thread::get_id() == owner_; }
  Result<void> run(std::function<void()> job) override;

 private:
  std::thread::id owner_;
};

}  // namespace vossel::gtk
