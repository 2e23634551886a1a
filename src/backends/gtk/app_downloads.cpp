#include "backends/gtk/app_downloads.h"

#include <optional>
#include <utility>

#include "backends/gtk/webview_window.h"

namespace vossel::gtk {

// One download and what the signals need: the core's watcher, the destination it chose, and the
// first failure, which wins over WebKit's own report of the cancel it caused.
struct GtkAppDownloads::Running {
  GtkAppDownloads* owner = nullptr;
  std::uint64_t id = 0;
  const Window* window = nullptr;
  Ref<WebKitDownload> download;
  std::string destination;
  std::shared_ptr<platform::AppDownloadWatcher> watcher;
  std::optional<std::string> failure;
};

namespace {

using Running = GtkAppDownloads::Running;

void stop(Running& running, std::string reason) {
  if (!running.failure) running.failure = std::move(reason);
  webkit_download_cancel(running.download.get());
}

// The length the answer announced for the file, or nullopt when its body is delimited otherwise
// (chunked, or by the end of the connection; WebKit's own content length reads 0 for both) or
// is compressed on the way, when the announcement counts the compressed bytes, not the file's.
std::optional<std::uint64_t> announced_length(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (headers == nullptr ||
      soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH) {
    return std::nullopt;
  }
  const char* encoding = soup_message_headers_get_one(headers, "Content-Encoding");
  if (encoding != nullptr && g_ascii_strcasecmp(encoding, "identity") != 0) return std::nullopt;
  return static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
}

// The answer's headers are in and no byte has been written: the core judges them, and only then
// does the download get its destination.
gboolean on_decide_destination(WebKitDownload* download, const gchar* /*suggested*/,
                               gpointer data) {
  auto& running = *static_cast<Running*>(data);
  WebKitURIResponse* response = webkit_download_get_response(download);
  const char* uri = response == nullptr ? nullptr : webkit_uri_response_get_uri(response);
  const int status =
      response == nullptr ? 0 : static_cast<int>(webkit_uri_response_get_status_code(response));
  auto judged =
      running.watcher->response(uri == nullptr ? "" : uri, status,
                                response == nullptr ? std::nullopt : announced_length(response));
  if (!judged) {
    stop(running, judged.error());
    return TRUE;
  }
  webkit_download_set_destination(download, running.destination.c_str());
  return TRUE;
}

void on_received_data(WebKitDownload* download, guint64 /*length*/, gpointer data) {
  auto& running = *static_cast<Running*>(data);
  if (running.failure) return;
  if (auto within = running.watcher->received(webkit_download_get_received_data_length(download));
      !within) {
    stop(running, within.error());
  }
}

void on_failed(WebKitDownload* /*download*/, GError* error, gpointer data) {
  auto& running = *static_cast<Running*>(data);
  if (!running.failure) {
    running.failure =
        error != nullptr && error->message != nullptr ? error->message : "The download failed";
  }
}

// WebKit reports "finished" after every download, after "failed" too.
void on_finished(WebKitDownload* /*download*/, gpointer data) {
  auto& running = *static_cast<Running*>(data);
  running.owner->ended(running.id);
}

}  // namespace

GtkAppDownloads::GtkAppDownloads() = default;

GtkAppDownloads::~GtkAppDownloads() {
  for (auto& [id, running] : running_) {
    g_signal_handlers_disconnect_by_data(running->download.get(), running.get());
    webkit_download_cancel(running->download.get());
  }
}

Result<void> GtkAppDownloads::start(Window& window, std::uint64_t id, const std::string& url,
                                    const std::filesystem::path& destination,
                                    std::shared_ptr<platform::AppDownloadWatcher> watcher) {
  WebKitWebView* webview = static_cast<WebviewWindow&>(window).webview();
  auto running = std::make_unique<Running>();
  running->owner = this;
  running->id = id;
  running->window = &window;
  running->destination = destination.native();
  running->watcher = std::move(watcher);
  running->download =
      Ref<WebKitDownload>::adopt(webkit_web_view_download_uri(webview, url.c_str()));
  if (!running->download) return fail("The download could not be started");
  Running* signals = running.get();
  g_signal_connect(running->download.get(), "decide-destination", G_CALLBACK(on_decide_destination),
                   signals);
  g_signal_connect(running->download.get(), "received-data", G_CALLBACK(on_received_data), signals);
  g_signal_connect(running->download.get(), "failed", G_CALLBACK(on_failed), signals);
  g_signal_connect(running->download.get(), "finished", G_CALLBACK(on_finished), signals);
  running_.emplace(id, std::move(running));
  return {};
}

bool GtkAppDownloads::cancel(Window& window, std::uint64_t id, std::string reason) {
  const auto found = running_.find(id);
  if (found == running_.end() || found->second->window != &window) return false;
  stop(*found->second, std::move(reason));
  return true;
}

void GtkAppDownloads::ended(std::uint64_t id) {
  const auto found = running_.find(id);
  if (found == running_.end()) return;
  std::unique_ptr<Running> running = std::move(found->second);
  running_.erase(found);
  g_signal_handlers_disconnect_by_data(running->download.get(), running.get());
  if (running->failure) {
    running->watcher->ended(fail(std::move(*running->failure)));
  } else {
    running->watcher->ended({});
  }
}

}  // namespace vossel::gtk
