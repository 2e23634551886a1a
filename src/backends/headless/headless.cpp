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

Result<void> HeadlessMainThread::run(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return fail("the main loop has ended");
  }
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
    jobs.swap(jobs_);
  }
  for (auto& job : jobs) job();
  return jobs.size();
}

void HeadlessMainThread::close() {
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(jobs_);
}

Result<void> HeadlessDrag::start(Window& window, DragRequest request) {
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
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
