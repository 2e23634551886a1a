#include "backends/gtk/app_downloads.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "backends/gtk/main_thread.h"
#include "backends/gtk/webview_window.h"
#include "base/file_descriptor.h"

namespace vossel::gtk {
namespace {

// How much of the body one read takes: large enough that the per-read cost vanishes against the
// transfer, small enough that the process holds next to nothing of the file.
constexpr gsize kReadSlice = 256 * 1024;

// How often a transfer waiting for the main thread's verdict looks whether it was cancelled, so
// that a main loop that has stopped answering (the app is closing) cannot hold it.
constexpr std::chrono::milliseconds kAnswerPoll{50};

// A value the main thread hands to the transfer's thread, once.
template <typename T>
class Answer {
 public:
  void give(T value) {
    {
      const std::lock_guard lock(mutex_);
      value_.emplace(std::move(value));
    }
    ready_.notify_one();
  }

  // Nothing once the download has been cancelled without an answer.
  std::optional<T> wait(GCancellable* cancellable) {
    std::unique_lock lock(mutex_);
    while (!value_) {
      if (g_cancellable_is_cancelled(cancellable)) return std::nullopt;
      ready_.wait_for(lock, kAnswerPoll);
    }
    return std::move(value_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
};

}  // namespace

// One download. What is fixed is set before its thread starts; the watcher, the failure and the
// thread's handle belong to the main thread.
struct GtkAppDownloads::Running {
  std::uint64_t id = 0;
  const Window* window = nullptr;
  std::string url;
  std::string destination;
  std::string user_agent;
  Ref<GTlsCertificate> trusted_certificate;
  std::vector<std::string> trusted_hosts;
  Ref<WebKitCookieManager> cookies;
  Ref<GCancellable> cancellable = Ref<GCancellable>::adopt(g_cancellable_new());
  std::weak_ptr<GtkAppDownloads*> owner;

  std::shared_ptr<platform::AppDownloadWatcher> watcher;
  // The first failure the main thread saw (a cancel, a refused count); it wins over what the
  // transfer reports of the cancel it caused.
  std::optional<std::string> failure;
  std::thread worker;

  // Set while a progress report is on its way to the main thread, so that at most one is.
  std::atomic<bool> report_pending{false};
};

namespace {

using Running = GtkAppDownloads::Running;
using RunningPtr = std::shared_ptr<Running>;

// Main thread.
void stop(Running& running, std::string reason) {
  if (!running.failure) running.failure = std::move(reason);
  g_cancellable_cancel(running.cancellable.get());
}

// The failure a transfer reports when it was stopped from outside; the main thread's own reason
// takes its place.
Result<void> stopped() {
  return fail("The download was stopped");
}

// Asks the main thread for a verdict and waits for it. `job` runs there with the download and a
// function that gives the answer, at once or later (after an asynchronous call of WebKit's).
template <typename T, typename Job>
std::optional<T> ask(const RunningPtr& running, Job job) {
  auto answer = std::make_shared<Answer<T>>();
  invoke_on(nullptr, [running, answer, job = std::move(job)]() mutable {
    job(*running, [answer](T value) { answer->give(std::move(value)); });
  });
  return answer->wait(running->cancellable.get());
}

// The cookies the window's network session holds for `url`, as a request's Cookie header: the
// session decides which apply (host, path, secure), as it does for the page's own requests.
void cookies_for(Running& running, const std::string& url,
                 std::function<void(Result<std::string>)> done) {
  using Done = std::function<void(Result<std::string>)>;
  webkit_cookie_manager_get_cookies(
      running.cookies.get(), url.c_str(), running.cancellable.get(),
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Done> answer(static_cast<Done*>(data));
        Error error;
        const Ref<GList> list = Ref<GList>(webkit_cookie_manager_get_cookies_finish(
            WEBKIT_COOKIE_MANAGER(source), result, error.out()));
        if (error) {
          (*answer)(fail(error_message(error, "The download's cookies could not be read")));
          return;
        }
        std::string header;
        for (GList* item = list.get(); item != nullptr; item = item->next) {
          const Ref<SoupCookie> cookie(static_cast<SoupCookie*>(item->data));
          if (!header.empty()) header += "; ";
          header += soup_cookie_get_name(cookie.get());
          header += '=';
          header += soup_cookie_get_value(cookie.get());
        }
        (*answer)(std::move(header));
      },
      new Done(std::move(done)));
}

// Cookies that an answer sets go into the window's session, as they would had the page itself
// asked: a sign-in refreshed by the download server stays refreshed. They are sent on before the
// next step's cookies are read, so that step carries them.
void keep_cookies(const RunningPtr& running, SoupMessage* message) {
  auto cookies = std::make_shared<std::vector<Ref<SoupCookie>>>();
  GSList* list = soup_cookies_from_response(message);
  for (GSList* item = list; item != nullptr; item = item->next) {
    cookies->emplace_back(static_cast<SoupCookie*>(item->data));
  }
  g_slist_free(list);
  if (cookies->empty()) return;
  invoke_on(nullptr, [running, cookies] {
    for (const Ref<SoupCookie>& cookie : *cookies) {
      webkit_cookie_manager_add_cookie(running->cookies.get(), cookie.get(), nullptr, nullptr,
                                       nullptr);
    }
  });
}

// The test certificate is trusted for the hosts the window trusts it for, and nowhere else.
gboolean on_accept_certificate(SoupMessage* message, GTlsCertificate* peer,
                               GTlsCertificateFlags /*errors*/, gpointer data) {
  const auto& running = *static_cast<const Running*>(data);
  const char* host = g_uri_get_host(soup_message_get_uri(message));
  const bool listed = host != nullptr &&
                      std::find(running.trusted_hosts.begin(), running.trusted_hosts.end(), host) !=
                          running.trusted_hosts.end();
  return listed && g_tls_certificate_is_same(peer, running.trusted_certificate.get());
}

// The length the answer announced for the file, or nullopt when its body is delimited otherwise
// (chunked, or by the end of the connection) or is compressed on the way, when the announcement
// counts the compressed bytes, not the file's.
std::optional<std::uint64_t> announced_length(SoupMessageHeaders* headers) {
  if (headers == nullptr ||
      soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH) {
    return std::nullopt;
  }
  const char* encoding = soup_message_headers_get_one(headers, "Content-Encoding");
  if (encoding != nullptr && g_ascii_strcasecmp(encoding, "identity") != 0) return std::nullopt;
  return static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
}

// Where a redirect leads, resolved against the address that sent it; the text as it stands when
// it cannot be resolved, for the core to refuse.
std::string redirect_target(SoupMessage* message, const char* location) {
  Error error;
  const Ref<GUri> next = Ref<GUri>::adopt(
      g_uri_parse_relative(soup_message_get_uri(message), location,
                           static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), error.out()));
  if (!next) return location;
  const OwnedString text(g_uri_to_string(next.get()));
  return text.get();
}

// Hands the running count to the core for its checks and progress, without waiting for it.
void report(const RunningPtr& running, std::uint64_t total) {
  if (running->report_pending.exchange(true)) return;
  invoke_on(nullptr, [running, total] {
    running->report_pending = false;
    if (running->failure) return;
    if (auto within = running->watcher->received(total); !within) {
      stop(*running, within.error());
    }
  });
}

Result<void> write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      return fail(std::string("The download could not be written: ") + std::strerror(errno));
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

// The body, into the destination, never past `bound`; flushed before the core renames it.
Result<void> receive(const RunningPtr& running, GInputStream* body, std::uint64_t bound) {
  FileDescriptor file(::open(running->destination.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file) {
    return fail(std::string("The download could not be written: ") + std::strerror(errno));
  }
  std::vector<char> buffer(kReadSlice);
  std::uint64_t total = 0;
  for (;;) {
    Error error;
    const gssize read = g_input_stream_read(body, buffer.data(), buffer.size(),
                                            running->cancellable.get(), error.out());
    if (read < 0) return fail(error_message(error, "The download failed"));
    if (read == 0) break;
    total += static_cast<std::uint64_t>(read);
    if (total > bound) {
      // The core's own count refuses it with its text; nothing past the bound is written.
      auto verdict = ask<Result<void>>(
          running, [total](Running& run, auto give) { give(run.watcher->received(total)); });
      if (verdict && !*verdict) return *verdict;
      return fail("The download was longer than the app takes");
    }
    if (auto written = write_all(file.get(), buffer.data(), static_cast<std::size_t>(read));
        !written) {
      return written;
    }
    report(running, total);
  }
  if (::fdatasync(file.get()) != 0 || file.close() != 0) {
    return fail(std::string("The download could not be written: ") + std::strerror(errno));
  }
  auto verdict = ask<Result<void>>(
      running, [total](Running& run, auto give) { give(run.watcher->received(total)); });
  return verdict ? *verdict : stopped();
}

// The whole transfer, on its own thread: each redirect judged and given its own cookies before it
// is asked, the answer judged before the first byte, then the body.
Result<void> transfer(const RunningPtr& running, std::string cookie_header) {
  const Ref<SoupSession> session = Ref<SoupSession>::adopt(
      soup_session_new_with_options("user-agent", running->user_agent.c_str(), nullptr));
  std::string url = running->url;
  for (;;) {
    const Ref<SoupMessage> message = Ref<SoupMessage>::adopt(soup_message_new("GET", url.c_str()));
    if (!message) return fail("The download could not be started");
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    if (!cookie_header.empty()) {
      soup_message_headers_replace(soup_message_get_request_headers(message.get()), "Cookie",
                                   cookie_header.c_str());
    }
    if (running->trusted_certificate) {
      g_signal_connect(message.get(), "accept-certificate", G_CALLBACK(on_accept_certificate),
                       running.get());
    }
    Error error;
    const Ref<GInputStream> body = Ref<GInputStream>::adopt(
        soup_session_send(session.get(), message.get(), running->cancellable.get(), error.out()));
    if (!body) return fail(error_message(error, "The download failed"));
    keep_cookies(running, message.get());
    const int status = static_cast<int>(soup_message_get_status(message.get()));
    SoupMessageHeaders* headers = soup_message_get_response_headers(message.get());
    const char* location = soup_message_headers_get_one(headers, "Location");
    if (SOUP_STATUS_IS_REDIRECTION(status) && status != SOUP_STATUS_NOT_MODIFIED &&
        location != nullptr) {
      std::string next = redirect_target(message.get(), location);
      (void)g_input_stream_close(body.get(), nullptr, nullptr);
      auto cookies = ask<Result<std::string>>(running, [next](Running& run, auto give) {
        if (auto judged = run.watcher->redirect(next); !judged) {
          give(judged.failure());
          return;
        }
        cookies_for(run, next, std::move(give));
      });
      if (!cookies) return stopped();
      if (!*cookies) return cookies->failure();
      cookie_header = std::move(**cookies);
      url = std::move(next);
      continue;
    }
    const auto length = announced_length(headers);
    auto bound =
        ask<Result<std::uint64_t>>(running, [url, status, length](Running& run, auto give) {
          if (auto judged = run.watcher->response(url, status, length); !judged) {
            give(judged.failure());
            return;
          }
          give(run.watcher->byte_bound());
        });
    if (!bound) return stopped();
    if (!*bound) return bound->failure();
    return receive(running, body.get(), **bound);
  }
}

}  // namespace

GtkAppDownloads::GtkAppDownloads() : self_(std::make_shared<GtkAppDownloads*>(this)) {}

GtkAppDownloads::~GtkAppDownloads() {
  self_.reset();
  // A transfer waiting on the main thread sees the cancel within kAnswerPoll; one in the network
  // at once.
  for (auto& [id, running] : running_) g_cancellable_cancel(running->cancellable.get());
  for (auto& [id, running] : running_) {
    if (running->worker.joinable()) running->worker.join();
  }
}

void GtkAppDownloads::trust_certificate(Ref<GTlsCertificate> certificate,
                                        std::vector<std::string> hosts) {
  trusted_certificate_ = std::move(certificate);
  trusted_hosts_ = std::move(hosts);
}

Result<void> GtkAppDownloads::start(Window& window, std::uint64_t id, const std::string& url,
                                    const std::filesystem::path& destination,
                                    std::shared_ptr<platform::AppDownloadWatcher> watcher) {
  WebKitWebView* webview = static_cast<WebviewWindow&>(window).webview();
  auto running = std::make_shared<Running>();
  running->id = id;
  running->window = &window;
  running->url = url;
  running->destination = destination.native();
  const char* agent = webkit_settings_get_user_agent(webkit_web_view_get_settings(webview));
  running->user_agent = agent == nullptr ? "" : agent;
  running->trusted_certificate = trusted_certificate_;
  running->trusted_hosts = trusted_hosts_;
  running->cookies = Ref<WebKitCookieManager>::retain(
      webkit_web_context_get_cookie_manager(webkit_web_view_get_context(webview)));
  if (!running->cookies) return fail("The download could not be started");
  running->owner = self_;
  running->watcher = std::move(watcher);
  running_.emplace(id, running);
  cookies_for(*running, url, [running](Result<std::string> cookies) {
    if (auto owner = running->owner.lock()) (*owner)->launch(running, std::move(cookies));
  });
  return {};
}

void GtkAppDownloads::launch(const std::shared_ptr<Running>& running, Result<std::string> cookies) {
  if (running->failure || !cookies) {
    finish(running->id, cookies ? stopped() : Result<void>(cookies.failure()));
    return;
  }
  running->worker = std::thread([running, header = std::move(*cookies)]() mutable {
    Result<void> outcome = transfer(running, std::move(header));
    invoke_on(nullptr, [running, outcome = std::move(outcome)]() mutable {
      if (auto owner = running->owner.lock()) (*owner)->finish(running->id, std::move(outcome));
    });
  });
}

bool GtkAppDownloads::cancel(Window& window, std::uint64_t id, std::string reason) {
  const auto found = running_.find(id);
  if (found == running_.end() || found->second->window != &window) return false;
  stop(*found->second, std::move(reason));
  return true;
}

void GtkAppDownloads::finish(std::uint64_t id, Result<void> outcome) {
  const auto found = running_.find(id);
  if (found == running_.end()) return;
  const std::shared_ptr<Running> running = std::move(found->second);
  running_.erase(found);
  // The thread has handed over its outcome as its last act.
  if (running->worker.joinable()) running->worker.join();
  if (running->failure) {
    running->watcher->ended(fail(std::move(*running->failure)));
  } else {
    running->watcher->ended(std::move(outcome));
  }
}

}  // namespace vossel::gtk
