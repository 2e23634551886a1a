#pragma once
// Calls whose byte arrays travel apart from their JSON text. A page first sends the call without
// its bytes (the arguments' text, null where each byte array goes, and the table of their lengths)
// through the app's scheme, where the permission check sees the calling frame's origin and
// window. The call then waits here under a one-time token until its bytes arrive, through the
// loopback server or through the scheme; only then does the command run, and the reply goes back
// on the request that brought the bytes.

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backends/gtk/handles.h"
#include "backends/gtk/webview_window.h"
#include "base/byte_parts.h"
#include "base/file_descriptor.h"
#include "base/invocation.h"

namespace vossel::gtk {

struct PendingByteCall {
  std::string command;
  // The origin that the request bringing the bytes must come from: the calling page's.
  std::string origin;
  std::weak_ptr<WebviewWindow> window;
  ArgsText args;
  std::vector<AnnouncedPart> parts;
};

// Whether the call's command takes its bytes while they arrive (ArgsText::incoming) rather than
// whole: only a command that writes them away as they come, and only for a call with one byte
// array. Its command then runs as soon as the request that brings the bytes has been accepted.
bool streams_its_bytes(const PendingByteCall& call);

// The calls waiting for their bytes. Thread-safe: tickets are issued on the main thread and
// claimed there or on the loopback server's thread.
class ByteCalls {
 public:
  // How long a ticket waits for its bytes; a page that never sends them must not keep the
  // loopback server listening.
  static constexpr std::chrono::seconds kTicketLifetime{60};
  // A token's random bytes; it travels as twice as many hex digits.
  static constexpr std::size_t kTokenBytes = 32;

  // Returns the call's token: kTokenBytes random bytes in hex, unguessable and used once.
  Result<std::string> add(PendingByteCall call);
  // Takes the call out for good when `token` names one that is waiting and `origin` is its
  // page's; a wrong origin leaves it waiting.
  std::optional<PendingByteCall> claim(std::string_view token, std::string_view origin);
  // Whether `origin` may send the bytes of the waiting call `token` (a preflight asks this).
  bool waiting_for(std::string_view token, std::string_view origin);
  // Whether any call still waits; forgets expired ones first.
  bool any_waiting();

 private:
  struct Entry {
    std::string token;
    PendingByteCall call;
    std::chrono::steady_clock::time_point expires;
  };
  void forget_expired();

  std::mutex lock_;
  std::vector<Entry> entries_;
};

// A reply as the request that brought a call's bytes answers it: a value without byte arrays as
// its JSON text; a value with byte arrays as their raw bytes, with the value's text (null in
// their place) and the table of their keys and lengths in two headers; a message as plain text
// with status 400.
struct ReplyOnWire {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  // The body in pieces, none copied: the reply's text or its byte arrays, in order.
  std::vector<Ref<GBytes>> body;
  // The body's end still in an open file: its first `file_size` bytes, which the road reads as
  // it sends them. Counted in `size`.
  std::shared_ptr<const FileDescriptor> file;
  std::uint64_t file_size = 0;
  std::uint64_t size = 0;

  ReplyOnWire() = default;
  ReplyOnWire(const ReplyOnWire&) = delete;
  ReplyOnWire& operator=(const ReplyOnWire&) = delete;
  ReplyOnWire(ReplyOnWire&& other) noexcept = default;
  ReplyOnWire& operator=(ReplyOnWire&& other) = delete;
  ~ReplyOnWire() = default;
};

inline constexpr const char* kReplyHeader = "Vossel-Reply";
inline constexpr const char* kPartsHeader = "Vossel-Parts";
// What a page on another origin must be allowed to read of such a reply.
inline constexpr const char* kExposedReplyHeaders = "Vossel-Reply, Vossel-Parts";

// The answer to bytes that no waiting call expects; the origin that sent them may read it, so
// that its page rejects with this message rather than with a network error.
inline constexpr const char* kUnknownByteCall =
    "The desktop app is not waiting for these bytes (the call is unknown, already answered or "
    "expired)";

// How a reply's byte array that is still in an open file goes on the wire.
enum class FileBytes {
  // Read whole now, into the body's pieces: for a road that needs every byte at once.
  read_whole,
  // Left in the file (ReplyOnWire::file) when it is the last piece, for a road that reads the
  // file as it sends.
  streamed,
};

ReplyOnWire reply_on_wire(Reply reply, FileBytes file_bytes = FileBytes::read_whole);

// Hands a string to GLib without copying it: the bytes own the string until GLib frees them.
Ref<GBytes> bytes_taking(std::string text);

}  // namespace vossel::gtk
