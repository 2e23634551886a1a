#pragma once
// The main-thread hand-off: GTK and WebKit belong to the thread that runs the default main
// context, and workers hand their results back through it.

#include <glib.h>

#include <functional>
#include <thread>

#include "platform/platform.h"

namespace vossel::gtk {

// Runs `job` on the thread that runs `context`'s loop (the default context's when null): at once
// when the calling thread owns the context, else from that loop. The job travels on the heap, and
// the loop frees it whether or not it ran, so a job dropped at shut-down still releases what it
// owns.
void invoke_on(GMainContext* context, std::function<void()> job);

class GlibMainThread final : public platform::MainThread {
 public:
  GlibMainThread() : owner_(std::this_thread::get_id()) {}
  bool is_current() const override { return std::this_thread::get_id() == owner_; }
  Result<void> run(std::function<void()> job) override;

 private:
  std::thread::id owner_;
};

}  // namespace vossel::gtk
