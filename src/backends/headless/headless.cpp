/*
 * Stands in for a desktop without showing anything: calls are written to in-memory logs, and
 * questions get answers set beforehand. A caller sets an answer or a failure, runs the code under
 * test, then reads back copies of what was logged. Each class guards its state with its own mutex,
 * which is not recursive, so jobs and dialog callbacks run after it is released. The window passed
 * in serves only for its label; the page's title, maximized and fullscreen state are shared by all
 * windows.
 */
#include "backends/headless/headless.h"

namespace vossel::platform {

void HeadlessFolderPicker::answer_with(std::optional<std::filesystem::path> folder) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(folder);
}

std::optional<std::filesystem::path> HeadlessFolderPicker::pick_folder(
    const FolderPickRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
  return answer_;
}

std::vector<FolderPickRequest> HeadlessFolderPicker::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// After close() this fails on every thread, the main one included. On the main thread the job runs
// before run() returns, ahead of jobs still queued; from other threads it waits for run_pending().
Result<void> HeadlessMainThread::run(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return fail("the main loop has ended");
  }
  // The lock is already released here, so the job may itself call run() without deadlocking.
  if (is_current()) {
    job();
    return {};
  }
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  return {};
}

std::size_t HeadlessMainThread::run_pending() {
  std::deque<std::function<void()>> jobs;
  {
    std::lock_guard lock(mutex_);
    // Taking the whole queue at once lets jobs run unlocked. A job queued meanwhile waits for the
    // next call and is not in the returned count.
    jobs.swap(jobs_);
  }
  for (auto& job : jobs) job();
  return jobs.size();
}

void HeadlessMainThread::close() {
  // Declared before the lock, so it is destroyed after the mutex is released: whatever the dropped
  // jobs captured may then call back into this object while being destroyed.
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(jobs_);
}

Result<void> HeadlessDrag::start(Window& window, DragRequest request) {
  std::lock_guard lock(mutex_);
  // A set failure stays in force for every start until fail_with() is given nothing, and a failed
  // start is not remembered.
  if (failure_) return fail(*failure_);
  // Only the image's size is kept, not its bytes. The thread flag stays false unless
  // set_main_thread() was called.
  started_.push_back({window.label(), std::move(request.files), request.png_image.size(),
                      main_thread_ != nullptr && main_thread_->is_current()});
  return {};
}

void HeadlessDrag::fail_with(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(message);
}

std::vector<HeadlessDrag::Started> HeadlessDrag::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

}  // namespace vossel::platform

namespace vossel::platform {

void HeadlessPage::record(std::string line) {
  std::lock_guard lock(mutex_);
  recorded_.push_back(std::move(line));
}

std::vector<std::string> HeadlessPage::recorded() const {
  std::lock_guard lock(mutex_);
  return recorded_;
}

void HeadlessPage::answer_dialogs_with(std::optional<std::size_t> button,
                                       std::vector<std::filesystem::path> paths) {
  std::lock_guard lock(mutex_);
  button_ = button;
  paths_ = std::move(paths);
}

void HeadlessPage::act(Window& window, WindowAction action) {
  {
    std::lock_guard lock(mutex_);
    if (action == WindowAction::maximize || action == WindowAction::toggle_maximize) {
      // Maximize always gives true, toggle flips: from false, two toggles give true, then false.
      maximized_ = action == WindowAction::maximize || !maximized_;
    } else if (action == WindowAction::unmaximize) {
      maximized_ = false;
    }
  }
  // record() locks the same mutex, so the block above has to end first. The action is logged as
  // its enum number, so renumbering WindowAction changes the recorded text.
  record("act " + window.label() + " " + std::to_string(static_cast<int>(action)));
}

void HeadlessPage::set_style(Window& window, WindowStyle style, config::Toggle toggle) {
  record("style " + window.label() + " " + std::to_string(static_cast<int>(style)) +
         (toggle == config::Toggle::on ? " on" : " off"));
}

void HeadlessPage::set_title(Window& window, const std::string& title) {
  {
    std::lock_guard lock(mutex_);
    title_ = title;
  }
  record("title " + window.label() + " " + title);
}

void HeadlessPage::set_size(Window& window, Extent size) {
  record("size " + window.label() + " " + std::to_string(size.width) + "x" +
         std::to_string(size.height));
}

void HeadlessPage::set_position(Window& window, Point position) {
  record("position " + window.label() + " " + std::to_string(position.x) + "," +
         std::to_string(position.y));
}

void HeadlessPage::set_fullscreen(Window& window, config::Toggle toggle) {
  {
    std::lock_guard lock(mutex_);
    fullscreen_ = toggle == config::Toggle::on;
  }
  record("fullscreen " + window.label() + (toggle == config::Toggle::on ? " on" : " off"));
}

bool HeadlessPage::flag(Window&, WindowFlag which) {
  std::lock_guard lock(mutex_);
  if (which == WindowFlag::fullscreen) return fullscreen_;
  // Any flag other than fullscreen and maximized reads as false.
  return which == WindowFlag::maximized && maximized_;
}

std::string HeadlessPage::title(Window&) {
  std::lock_guard lock(mutex_);
  return title_;
}

void HeadlessPage::message(Window& window, MessageRequest request,
                           std::function<void(std::optional<std::size_t>)> answered) {
  std::string buttons;
  // Each label gets a leading bar, so Yes and No are logged as "|Yes|No"; with no buttons the line
  // ends in a space.
  for (const auto& label : request.buttons) buttons += "|" + label;
  record("message " + window.label() + " " + request.title + ": " + request.message + " " +
         buttons);
  std::optional<std::size_t> button;
  {
    std::lock_guard lock(mutex_);
    button = button_;
  }
  // Called before message() returns and with the mutex free, so the callback may use the page
  // again, even to open another dialog.
  answered(button);
}

void HeadlessPage::choose(Window& window, ChooserRequest request,
                          std::function<void(std::vector<std::filesystem::path>)> answered) {
  record("choose " + window.label() + " " + request.title);
  std::vector<std::filesystem::path> paths;
  {
    std::lock_guard lock(mutex_);
    paths = paths_;
  }
  answered(std::move(paths));
}

Result<void> HeadlessPage::open_url(const std::string& url) {
  record("open " + url);
  return {};
}

Result<void> HeadlessPage::reveal_item(const std::string& path) {
  record("reveal " + path);
  return {};
}

// Only logs the status and returns, so the code after the call keeps running.
void HeadlessPage::exit(int status) {
  record("exit " + std::to_string(status));
}

void HeadlessPage::emit(const std::string& label, const std::string& event,
                        const std::string& payload_json) {
  record("emit " + label + " " + event + " " + payload_json);
}

}  // namespace vossel::platform
