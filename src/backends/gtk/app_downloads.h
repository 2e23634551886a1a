#pragma once
// Files that the app fetches for a page through the calling window's own network session, with
// WebKit's downloads: the session carries the web app's cookies, and the network process writes
// the bytes straight to the destination, so they never pass through this process. The core has
// checked the address; here the answer's headers and each chunk go to the core's watcher, which
// may stop the download. Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "backends/gtk/handles.h"
#include "platform/page_services.h"

namespace vossel::gtk {

class GtkAppDownloads final : public platform::AppDownloads {
 public:
  GtkAppDownloads();
  ~GtkAppDownloads() override;
  GtkAppDownloads(const GtkAppDownloads&) = delete;
  GtkAppDownloads& operator=(const GtkAppDownloads&) = delete;

  Result<void> start(Window& window, std::uint64_t id, const std::string& url,
                     const std::filesystem::path& destination,
                     std::shared_ptr<platform::AppDownloadWatcher> watcher) override;
  bool cancel(Window& window, std::uint64_t id, std::string reason) override;

  // WebKit has let the download `id` go, after its last byte or its failure.
  void ended(std::uint64_t id);

  struct Running;

 private:
  std::map<std::uint64_t, std::unique_ptr<Running>> running_;
};

}  // namespace vossel::gtk
