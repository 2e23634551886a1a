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

#include "platform/page_services.h"

namespace vossel::platform {

// The page operations' hooks without a window: each records what it was asked, in order, as
// "<what> <window label> <detail>", and answers as told; dialogs answer at once.
class HeadlessPage final : public WindowControl,
                           public Dialogs,
                           public Opener,
                           public ProcessControl,
                           public EventStreams {
 public:
  PageServices services() {
    return PageServices{*this, no_page_services().developer_tools, *this, *this, *this, *this};
  }
  // The button index or the paths that the next dialogs answer with; nothing means dismissed.
  void answer_dialogs_with(std::optional<std::size_t> button,
                           std::vector<std::filesystem::path> paths = {});
  std::vector<std::string> recorded() const;

  void act(Window& window, WindowAction action) override;
  void set_style(Window& window, WindowStyle style, config::Toggle toggle) override;
  void set_title(Window& window, const std::string& title) override;
  void set_size(Window& window, Extent size) override;
  void set_position(Window& window, Point position) override;
  void set_fullscreen(Window& window, config::Toggle toggle) override;
  bool flag(Window& window, WindowFlag which) override;
  std::string title(Window& window) override;
  std::vector<std::string> window_labels() override { return {"main"}; }
  void message(Window& window, MessageRequest request,
               std::function<void(std::optional<std::size_t>)> answered) override;
  void choose(Window& window, ChooserRequest request,
              std::function<void(std::vector<std::filesystem::path>)> answered) override;
  Result<void> open_url(const std::string& url) override;
  Result<void> reveal_item(const std::string& path) override;
  void exit(int status) override;
  void emit(const std::string& label, const std::string& event,
            const std::string& payload_json) override;

 private:
  void record(std::string line);
  mutable std::mutex mutex_;
  std::vector<std::string> recorded_;
  std::optional<std::size_t> button_;
  std::vector<std::filesystem::path> paths_;
  bool maximized_ = false;
  bool fullscreen_ = false;
  std::string title_;
};

}  // namespace vossel::platform
