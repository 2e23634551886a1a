#pragma once
// The updater's HTTPS client (libcurl): plain HTTP is refused, redirects included, and server
// certificates and host names are always checked.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vossel::update {

// The page's request headers may only add header lines: a name must be an HTTP token (letters,
// digits and !#$%&'*+-.^_`|~), and a value may hold no control character but the tab, so that no
// CR, LF or NUL can end the line early and start a header or a request of the page's making.
// The texts:
//   "the update request header name <name> is not an HTTP token"
//   "the update request header <name> holds the control character U+<hex> in its value"
Result<void> check_request_header(std::string_view name, std::string_view value);

struct HttpOptions {
  std::vector<std::pair<std::string, std::string>> headers;
  // For a small request, the limit of the whole exchange; for a download, the limit of the
  // connection and of any stretch without data, since a large file may rightly take long.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
  // Test builds only: the certificate authorities to trust instead of the system's.
  std::optional<std::string> ca_file;
  std::string user_agent;
};

struct TextResponse {
  long status = 0;
  std::string body;
};

// GET with the given Accept header into memory. A body over `limit` bytes stops the transfer and
// fails with `too_large`; a network failure fails with libcurl's description.
Result<TextResponse> get_text(const std::string& url, std::string_view accept,
                              const HttpOptions& options, std::size_t limit,
                              std::string_view too_large);

// Receives a download as it streams in, on the downloading thread.
class DownloadSink {
 public:
  virtual ~DownloadSink() = default;
  // The response has begun; `length` is the announced length, when there is one.
  virtual void started(std::optional<std::uint64_t> length) = 0;
  // A piece of the body; a failure ends the download with that text.
  virtual Result<void> received(std::span<const std::uint8_t> bytes) = 0;
};

// GET with Accept: application/octet-stream, streamed to `sink`. Fails on a status that is not a
// success, on a body shorter or longer than the announced length, on one longer than
// kDownloadLimitBytes (archive.h), and when `cancel` turns true; `sink` never receives a byte
// beyond the lesser of the announced length and that limit.
Result<void> download(const std::string& url, const HttpOptions& options, DownloadSink& sink,
                      const std::atomic<bool>* cancel);

}  // namespace vossel::update
