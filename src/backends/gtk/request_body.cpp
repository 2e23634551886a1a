#include "backends/gtk/request_body.h"

#include <libsoup/soup.h>
#include <sys/mman.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backends/gtk/handles.h"
#include "base/file_system.h"

namespace vossel::gtk {
namespace {

// Anonymous memory that grows in place: mremap moves page mappings, not bytes, so a body of any
// size is read once into its final place. Pages that are never written cost nothing.
class GrowingMapping {
 public:
  GrowingMapping() = default;
  GrowingMapping(const GrowingMapping&) = delete;
  GrowingMapping& operator=(const GrowingMapping&) = delete;
  ~GrowingMapping() {
    if (data_ != nullptr) ::munmap(data_, capacity_);
  }

  // Room for at least `more` bytes after the filled ones.
  Result<void> reserve(std::size_t more) {
    if (capacity_ - size_ >= more) return {};
    std::size_t wanted = capacity_ == 0 ? kFirstCapacity : capacity_;
    while (wanted - size_ < more) wanted *= 2;
    void* grown = data_ == nullptr ? ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE,
                                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                   : ::mremap(data_, capacity_, wanted, MREMAP_MAYMOVE);
    if (grown == MAP_FAILED)
      return fail("the request body could not be read: " + store_error(errno));
    data_ = static_cast<char*>(grown);
    capacity_ = wanted;
    return {};
  }
  char* end() { return data_ + size_; }
  std::size_t room() const { return capacity_ - size_; }
  void grow(std::size_t count) { size_ += count; }
  std::string_view text() const { return {data_, size_}; }

 private:
  static constexpr std::size_t kFirstCapacity = 64 * 1024;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Reads at most 1 GiB a time: g_input_stream_read takes a gssize.
constexpr std::size_t kLargestRead = std::size_t{1} << 30;

Result<gssize> read_some(GInputStream* body, void* into, std::size_t room) {
  Error error;
  const gssize n =
      g_input_stream_read(body, into, std::min(room, kLargestRead), nullptr, error.out());
  if (n < 0)
    return fail("the request body could not be read: " + error_message(error, "unknown error"));
  return n;
}

// Whether the bridge sent the body, told from the request's headers alone: the body itself must
// not be touched before that is known.
Result<void> body_is_readable(WebKitURISchemeRequest* request, const BridgeMark& mark) {
  const auto type = request_header(request, "Content-Type");
  const auto sent_mark = request_header(request, kBridgeMarkHeader);
  return body_may_be_read(BodyHeaders{type, sent_mark}, mark);
}

}  // namespace

std::optional<std::string> request_header(WebKitURISchemeRequest* request, std::string_view name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers == nullptr) return std::nullopt;
  const char* value = soup_message_headers_get_one(headers, std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<ArgsText> read_text_body(WebKitURISchemeRequest* request, const BridgeMark& mark) {
  if (auto readable = body_is_readable(request, mark); !readable) return readable.failure();
  Ref<GInputStream> body =
      Ref<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  auto mapping = std::make_shared<GrowingMapping>();
  if (body) {
    for (;;) {
      if (auto room = mapping->reserve(1); !room) return room.failure();
      auto n = read_some(body.get(), mapping->end(), mapping->room());
      if (!n) return n.failure();
      if (*n == 0) break;
      mapping->grow(static_cast<std::size_t>(*n));
    }
  }
  if (mapping->text().empty()) return ArgsText(std::string());
  const std::string_view text = mapping->text();
  return ArgsText(text, std::move(mapping));
}

Result<std::vector<BytePart>> read_parts_body(WebKitURISchemeRequest* request,
                                              const BridgeMark& mark,
                                              std::vector<AnnouncedPart> parts) {
  if (auto readable = body_is_readable(request, mark); !readable) return readable.failure();
  Ref<GInputStream> body =
      Ref<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  PartReceiver receiver(std::move(parts));
  if (body) {
    for (;;) {
      std::span<std::uint8_t> space = receiver.space();
      if (space.empty()) {
        // Every announced byte is in; one more byte read tells whether the body held more.
        std::uint8_t extra = 0;
        auto n = read_some(body.get(), &extra, 1);
        if (!n) return n.failure();
        if (*n != 0) return fail("the call sent more bytes than its table announced");
        break;
      }
      auto n = read_some(body.get(), space.data(), space.size());
      if (!n) return n.failure();
      if (*n == 0) break;
      receiver.filled(static_cast<std::size_t>(*n));
    }
  }
  return std::move(receiver).finish();
}

}  // namespace vossel::gtk
