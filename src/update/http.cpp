/*
 * Performs blocking HTTPS GET requests through libcurl, either into a string or piece by piece
 * into a sink. Both public requests let one function check the address and headers and configure a
 * handle, then register a write callback with a target struct on their own stack. libcurl calls
 * back on the same thread during the transfer, and the callback keeps its counts and any reason
 * for refusal in that target. Afterwards the target is examined before libcurl's result code,
 * because a refusal by the callback reaches that code only as a general write error.
 */
#include "update/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "base/text.h"
#include "update/archive.h"
#include "update/echo.h"
#include "update/system_libraries.h"

namespace vossel::update {
namespace {

// libcurl's functions. Every request begins in make_request, which fails when the library cannot
// be loaded, so everything after it finds the table loaded.
const CurlFunctions& curl() {
  return curl_library()->functions;
}

// unique_ptr skips its deleter for a null pointer, so a Request that fails before it has a handle
// makes no cleanup call.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// The characters of an HTTP token besides letters and digits.
constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";

// The letter and digit ranges are spelled out because std::isalnum depends on the locale.
bool is_token(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    const bool alphanumeric =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return alphanumeric || kTokenMarks.find(c) != std::string_view::npos;
  });
}

std::string download_too_large() {
  return "the update download is larger than the limit of " +
         std::to_string(kDownloadLimitBytes / (1024 * 1024)) + " MiB";
}

bool is_https(std::string_view url) {
  return text::ascii_lower(url.substr(0, 8)) == "https://";
}

// One configured request: the handle, its header list and its error text.
struct Request {
  Easy easy;
  HeaderList headers;
  // libcurl keeps this array's address and writes into it during the transfer, so a Request lives
  // on the heap and is handed around by pointer, never moved. An empty first character means that
  // no detail was recorded.
  char error[CURL_ERROR_SIZE] = {};

  // libcurl's own description of what went wrong, with the detail it recorded when it has one.
  std::string failure_text(CURLcode code) const {
    // make_request has already refused a first address that is not https, so this code is put down
    // to a redirect.
    if (code == CURLE_UNSUPPORTED_PROTOCOL) {
      return "the update server redirected to an address that is not https, which is refused";
    }
    return error[0] != '\0' ? std::string(error) : std::string(curl().easy_strerror(code));
  }
};

enum class Transfer { small, large };

// Without a time-out libcurl's defaults stay in force. A small request is bounded as a whole; a
// large one only in its connection phase and in stretches that bring less than one byte a second.
void set_time_limits(CURL* easy, const HttpOptions& options, Transfer transfer) {
  if (!options.timeout) return;
  const long milliseconds = static_cast<long>(options.timeout->count());
  curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, milliseconds);
  if (transfer == Transfer::small) {
    curl().easy_setopt(easy, CURLOPT_TIMEOUT_MS, milliseconds);
    return;
  }
  curl().easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Whole seconds, rounded up without adding first, which would overflow near the largest
  // time-out a page may ask for.
  const long seconds = milliseconds / 1000 + (milliseconds % 1000 != 0 ? 1 : 0);
  // 1500 ms gives 1 + 1 = 2 seconds, 2000 ms gives 2. The minimum of 1 matters because libcurl
  // takes 0 as no low-speed check at all.
  curl().easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, seconds));
}

// The page's own headers first, each checked; an Accept header among them replaces ours.
Result<HeaderList> header_list(const HttpOptions& options, std::string_view accept) {
  HeaderList list;
  const auto append = [&list](const std::string& line) {
    // slist_append returns the head of the list, which is the same pointer once the list has an
    // element. Ownership is therefore released before the reset; resetting alone would free the
    // list just extended.
    if (curl_slist* longer = curl().slist_append(list.get(), line.c_str())) {
      (void)list.release();
      list.reset(longer);
    }
  };
  bool page_sets_accept = false;
  for (const auto& [name, value] : options.headers) {
    if (auto allowed = check_request_header(name, value); !allowed) return allowed.failure();
    page_sets_accept = page_sets_accept || text::ascii_lower(name) == "accept";
    append(name + ": " + value);
  }
  if (!page_sets_accept) append("Accept: " + std::string(accept));
  return list;
}

Result<std::unique_ptr<Request>> make_request(const std::string& url, std::string_view accept,
                                              const HttpOptions& options, Transfer transfer) {
  if (const auto& library = curl_library(); !library) return library.failure();
  // A function-local static runs the global initialisation once, even with several threads
  // arriving together, and before the first handle is made. Its outcome is kept, so a failure
  // holds for the rest of the process.
  static const bool initialised = curl().global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) return fail("the network library could not be initialised");
  if (!is_https(url)) return fail("only https addresses are allowed for updates: " + echoed(url));
  auto request = std::make_unique<Request>();
  request->easy.reset(curl().easy_init());
  CURL* easy = request->easy.get();
  if (easy == nullptr) return fail("the network library could not be initialised");
  // Set first, so that the buffer is in place for whatever goes wrong later.
  curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, request->error);
  curl().easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects are followed inside libcurl, out of reach of the is_https check above, so the scheme
  // is restricted here as well.
  curl().easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl().easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
  curl().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate names the host being contacted.
  curl().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for its time-outs, which would affect the whole process when
  // requests run on other threads.
  curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  if (!options.user_agent.empty()) {
    curl().easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
  }
  if (options.ca_file) curl().easy_setopt(easy, CURLOPT_CAINFO, options.ca_file->c_str());
  if (options.proxy) curl().easy_setopt(easy, CURLOPT_PROXY, options.proxy->c_str());
  set_time_limits(easy, options, transfer);
  auto headers = header_list(options, accept);
  if (!headers) return headers.failure();
  request->headers = std::move(*headers);
  // Unlike string options, which libcurl copies, the header list is only referenced, so the
  // Request must own it until the transfer is over.
  curl().easy_setopt(easy, CURLOPT_HTTPHEADER, request->headers.get());
  return request;
}

struct TextTarget {
  std::string body;
  std::size_t limit = 0;
  bool too_large = false;
};

std::size_t collect_text(char* data, std::size_t size, std::size_t count, void* context) {
  auto* target = static_cast<TextTarget*>(context);
  const std::size_t length = size * count;
  // A piece that would pass the limit is refused whole: with a limit of 100 and 90 bytes held, 10
  // more fit, while 11 stop the transfer and add nothing.
  if (target->body.size() + length > target->limit) {
    target->too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  target->body.append(data, length);
  return length;
}

struct DownloadTarget {
  CURL* easy = nullptr;
  DownloadSink* sink = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  bool started = false;
  long status = 0;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> announced;
  std::optional<std::string> failure;

  // Runs its work once, at the first body piece or after an empty response, since status and
  // length are known only when the headers have arrived. The sink hears of the start only for a
  // 2xx status and an acceptable length.
  void start() {
    if (started) return;
    started = true;
    curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t length = -1;
    curl().easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // libcurl reports -1 for an unknown length; `announced` then stays empty and only the fixed
    // limit applies.
    if (length >= 0) announced = static_cast<std::uint64_t>(length);
    if (status < 200 || status >= 300) return;
    // Refused before the first byte reaches the file.
    if (announced && *announced > kDownloadLimitBytes) {
      failure = download_too_large();
      return;
    }
    sink->started(announced);
  }
};

// The order matters: both size checks come before the sink is called, so a piece that crosses a
// bound is withheld entirely. With 1000 bytes announced and 990 received, a piece of 20 makes 1010
// and ends the transfer.
std::size_t stream_body(char* data, std::size_t size, std::size_t count, void* context) {
  auto* target = static_cast<DownloadTarget*>(context);
  const std::size_t length = size * count;
  target->start();
  if (target->failure) return CURL_WRITEFUNC_ERROR;
  // Returning the full length lets the transfer finish normally, so download can report the status
  // instead of a write error.
  if (target->status < 200 || target->status >= 300) return length;  // an error page: dropped
  // The flag is read once per piece, so a cancellation takes effect when the next piece arrives.
  if (target->cancel != nullptr && target->cancel->load()) {
    target->failure = "the download was cancelled";
    return CURL_WRITEFUNC_ERROR;
  }
  target->received += length;
  if (target->announced && target->received > *target->announced) {
    target->failure = "the update download sent more than the announced " +
                      std::to_string(*target->announced) + " bytes";
    return CURL_WRITEFUNC_ERROR;
  }
  if (target->received > kDownloadLimitBytes) {
    target->failure = download_too_large();
    return CURL_WRITEFUNC_ERROR;
  }
  auto accepted = target->sink->received({reinterpret_cast<const std::uint8_t*>(data), length});
  if (!accepted) {
    target->failure = accepted.error();
    return CURL_WRITEFUNC_ERROR;
  }
  return length;
}

}  // namespace

Result<void> check_request_header(std::string_view name, std::string_view value) {
  if (!is_token(name)) {
    return fail("the update request header name " + echoed(name) + " is not an HTTP token");
  }
  for (const char c : value) {
    // Through unsigned char, bytes from 0x80 up count as large values and pass, so UTF-8 values
    // are accepted. A line feed, 0x0A, is shown as U+000A.
    const auto code = static_cast<unsigned char>(c);
    if ((code < 0x20 && c != '\t') || code == 0x7f) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      const std::string shown = {'0', '0', kHex[code >> 4], kHex[code & 0xF]};
      return fail("the update request header " + echoed(name) + " holds the control character U+" +
                  shown + " in its value");
    }
  }
  return {};
}

// An HTTP error status is not a failure here: the response carries the status and body, and the
// caller judges them.
Result<TextResponse> get_text(const std::string& url, std::string_view accept,
                              const HttpOptions& options, std::size_t limit,
                              std::string_view too_large) {
  auto request = make_request(url, accept, options, Transfer::small);
  if (!request) return request.failure();
  CURL* easy = (*request)->easy.get();
  TextTarget target{{}, limit, false};
  curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect_text);
  curl().easy_setopt(easy, CURLOPT_WRITEDATA, &target);
  const CURLcode code = curl().easy_perform(easy);
  if (target.too_large) return fail(std::string(too_large));
  if (code != CURLE_OK) return fail((*request)->failure_text(code));
  TextResponse response;
  curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(target.body);
  return response;
}

Result<void> download(const std::string& url, const HttpOptions& options, DownloadSink& sink,
                      const std::atomic<bool>* cancel) {
  auto request = make_request(url, "application/octet-stream", options, Transfer::large);
  if (!request) return request.failure();
  CURL* easy = (*request)->easy.get();
  DownloadTarget target;
  target.easy = easy;
  target.sink = &sink;
  target.cancel = cancel;
  curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, stream_body);
  curl().easy_setopt(easy, CURLOPT_WRITEDATA, &target);
  curl().easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024L);
  const CURLcode code = curl().easy_perform(easy);
  if (target.failure) return fail(*target.failure);
  if (code == CURLE_OK) target.start();  // an empty body never reached the write callback
  // Comes before the length check because the body of an error page is dropped uncounted, and
  // would otherwise be reported as a download that ended after 0 bytes.
  if (target.started && (target.status < 200 || target.status >= 300)) {
    return fail("the update download failed: the server answered with status " +
                std::to_string(target.status));
  }
  // Comes before libcurl's code, so a connection lost midway is reported with its byte counts,
  // such as 300 of 1000. Without an announced length, libcurl's description is used.
  if (target.announced && target.received < *target.announced) {
    return fail("the update download ended after " + std::to_string(target.received) + " of " +
                std::to_string(*target.announced) + " bytes");
  }
  if (code != CURLE_OK) return fail((*request)->failure_text(code));
  return {};
}

}  // namespace vossel::update
