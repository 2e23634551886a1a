#pragma once
// A backend with no window system, used by the command runner and the unit tests: folders come
// from the environment it is given, the folder picker answers as told, and the native drag
// records what it was asked to drag.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace vossel::platform {

class HeadlessWindow final : public Window {
 public:
  explicit HeadlessWindow(std::string label = "main") : label_(std::move(label)) {}
  std::string label() const override { return label_; }

 private:
  std::string label_;
};

// Answers every pick with the folder it was told, or as cancelled when told nothing.
class HeadlessFolderPicker final : public FolderPicker {
 public:
  void answer_with(std::optional<std::filesystem::path> folder);
  std::optional<std::filesystem::path> pick_folder(const FolderPickRequest& request) override;
  std::vector<FolderPickRequest> requests() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> answer_;
  std::vector<FolderPickRequest> requests_;
};

// The thread that created it is the main thread. Jobs from other threads wait in a queue until
// that thread calls run_pending(); after close() jobs can no longer be delivered.
class HeadlessMainThread final : public MainThread {
 public:
  HeadlessMainThread() : owner_(std::this_thread::get_id()) {}
  bool is_current() const override { return std::this_thread::get_id() == owner_; }
  Result<void> run(std::function<void()> job) override;
  // Runs queued jobs on the calling (main) thread; returns how many ran.
  std::size_t run_pending();
  void close();

 private:
  std::thread::id owner_;
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool closed_ = false;
};

// Starts every drag at once, as a real drag would begin, and remembers its files.
class HeadlessDrag final : public NativeDrag {
 public:
  Result<void> start(Window& window, DragRequest request) override;
  void fail_with(std::optional<std::string> message);
  struct Started {
    std::string window_label;
    std::vector<std::filesystem::path> files;
    std::size_t image_size = 0;
    bool on_main_thread = false;
  };
  std::vector<Started> started() const;
  void set_main_thread(const MainThread* main_thread) { main_thread_ = main_thread; }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> failure_;
  std::vector<Started> started_;
  const MainThread* main_thread_ = nullptr;
};

}  // namespace vossel::platform
