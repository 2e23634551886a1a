#pragma once
// Files that the app fetches for a page with the calling window's own cookies. The transfer runs
// on a thread of its own with an HTTP session of this process, not through WebKit's downloads:
// WebKit's network process moves a large file at about half the speed of a plain HTTPS client
// (its own bookkeeping of every chunk), while a session here reads it as fast as the connection
// brings it. The window's network session stays the source of truth for the web app's sign-in:
// each request carries the cookies that session holds for its address, and cookies an answer
// sets go back into it. Every redirect is followed by hand, after the core has judged its
// address, so a step off the permitted hosts is never asked anything.
//
// The core has checked the first address and chosen the destination; the core's watcher is only
// ever called on the main thread, and judges the answer before the first byte is written.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backends/gtk/handles.h"
#include "platform/page_services.h"

namespace vossel::gtk {

class GtkAppDownloads final : public platform::AppDownloads {
 public:
  GtkAppDownloads();
  ~GtkAppDownloads() override;
  GtkAppDownloads(const GtkAppDownloads&) = delete;
  GtkAppDownloads& operator=(const GtkAppDownloads&) = delete;

  // A certificate that the window's web context trusts for these hosts besides the system's
  // authorities (the test certificate of a test run), so that downloads trust exactly what the
  // window does.
  void trust_certificate(Ref<GTlsCertificate> certificate, std::vector<std::string> hosts);

  Result<void> start(Window& window, std::uint64_t id, const std::string& url,
                     const std::filesystem::path& destination,
                     std::shared_ptr<platform::AppDownloadWatcher> watcher) override;
  bool cancel(Window& window, std::uint64_t id, std::string reason) override;

  struct Running;

 private:
  void launch(const std::shared_ptr<Running>& running, Result<std::string> cookies);
  void finish(std::uint64_t id, Result<void> outcome);

  Ref<GTlsCertificate> trusted_certificate_;
  std::vector<std::string> trusted_hosts_;
  std::map<std::uint64_t, std::shared_ptr<Running>> running_;
  // Callbacks that arrive after the downloads are gone find this expired and touch nothing.
  std::shared_ptr<GtkAppDownloads*> self_;
};

}  // namespace vossel::gtk
