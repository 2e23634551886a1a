#pragma once
// The message road: streamed answers and the bytes of byte calls, carried by script messages of
// the bridge's own world rather than by requests of the page. A page's content-security policy
// governs every request the page makes, the bridge's own included, so a policy such as
// "connect-src 'self'" refuses the app's scheme and its loopback server alike; script messages are
// not requests, and no policy governs them.
//
// A stream's lines come back as the replies of the page's asks: the page asks for the next lines
// of a stream, and the shell answers at once with every line that waits, or holds the reply until
// one comes or the stream ends. The bytes of a call go to the shell in slices of at most
// kSliceBytes, each the reply to the one before, and the bytes of a reply come back the same way,
// read from where they lie (the approved descriptor, for a file) as the page asks for them. Main
// thread only.

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backends/gtk/byte_calls.h"
#include "backends/gtk/handles.h"
#include "backends/gtk/main_thread.h"
#include "backends/gtk/webview_window.h"
#include "base/file_descriptor.h"
#include "base/incoming_bytes.h"
#include "base/invocation.h"

namespace vossel::gtk {

// The reply to one script message, kept until it is given; it may be given later, from the main
// thread, however long the call takes. Its text begins with one letter that says what follows.
struct MessageReply {
  Ref<WebKitScriptMessageReply> reply;
  Ref<JSCContext> context;

  // "o" and the value's JSON text, or "e" and the message.
  void send(const Reply& outcome) const;
  void send_text(std::string_view text) const;
  // The same, taking the text rather than copying it: for a slice's several MiB.
  void send_owned(std::string text) const;
};

class MessageRoad {
 public:
  // Runs a call whose bytes are in (all of them, or, for a command that takes them as they come,
  // none yet); `answer` may be called on any thread, exactly once.
  using RunCall = std::function<void(PendingByteCall call, std::vector<BytePart> parts,
                                     std::function<void(Reply)> answer)>;

  MessageRoad(ByteCalls& calls, GlibMainThread& main_thread, RunCall run);
  MessageRoad(const MessageRoad&) = delete;
  MessageRoad& operator=(const MessageRoad&) = delete;
  ~MessageRoad();

  // The streams of progress (the updater's downloads, the app's own) that the pages of one window
  // may hold open on this road at once; past it a page gets kTooManyStreams. Event streams are
  // bounded where they are made (WindowEvents::kMaxStreamsPerWindow), with their own text.
  static constexpr std::size_t kMaxStreamsPerWindow = 32;
  static constexpr std::string_view kTooManyStreams =
      "The window's pages hold too many streams of progress (at most 32)";
  // Lines that wait for the page to ask, per stream. Past it the shell reads no more of the
  // stream until the page asks, so that a page that stopped asking holds its writer back exactly
  // as a page that stopped reading a response does (an event stream that falls behind is ended).
  static constexpr std::size_t kMaxQueuedLines = 256;
  // How long an ask is held when nothing comes: then it is answered with no lines, and the page
  // asks again. A held ask is the only sign that the page is still there.
  static constexpr std::chrono::seconds kHoldLimit{15};
  // How long a stream, or a transfer of bytes in either direction, waits for the page's next ask
  // or slice; then it is closed, and a page that asks later gets kUnknownStream or
  // kUnknownByteCall. A page that went away thus leaves nothing open.
  static constexpr std::chrono::seconds kPageSilenceLimit{10};
  static constexpr std::string_view kUnknownStream =
      "The desktop app holds no such stream (it has ended, or the page stopped asking for it)";
  // The most bytes one slice carries, in either direction. A few MiB keep the messages few
  // while neither process holds more than a slice of a file; a larger slice is refused with
  // "The slice is larger than the bridge sends".
  static constexpr std::size_t kSliceBytes = std::size_t{4} << 20;

  enum class StreamKind { events, progress };
  // A stream of JSON lines that the registry opened for `window`: answers `reply` with "o" and
  // the stream's id, or with "e" and kTooManyStreams.
  void open_stream(const std::shared_ptr<WebviewWindow>& window, StreamKind kind,
                   FileDescriptor lines, MessageReply reply);
  // Whether the window may open another stream of that kind; ask before the registry opens one,
  // as opening a stream of progress starts its download.
  bool may_open_stream(const std::shared_ptr<WebviewWindow>& window, StreamKind kind) const;
  // The next lines of stream `id`: "o" and the lines (each ending with a line break, none when
  // the hold ran out), or "d" and the last lines once the stream has ended.
  void next_lines(const std::shared_ptr<WebviewWindow>& window, std::string_view id,
                  MessageReply reply);

  // A slice of the bytes of the waiting call `token`, in Base64, starting at byte `offset` of the
  // call's bytes. The first claims the call (from `origin`, in `window`). A slice that is not the
  // last is answered with "m" when the next may come; the last, or any slice after the command
  // answered, with the call's reply: "o" and its JSON text, "e" and its message, or "b" when the
  // reply carries bytes ("b<id>\n<size>\n<table of its byte arrays>\n<the value's text, percent
  // encoded>"), which the page then reads with read_reply.
  void take_slice(const std::shared_ptr<WebviewWindow>& window, std::string_view origin,
                  std::string_view token, std::string_view offset, bool last,
                  std::string_view base64, MessageReply reply);
  // The next slice of the reply bytes `id`, from `offset`: "o" and the slice in Base64.
  void read_reply(const std::shared_ptr<WebviewWindow>& window, std::string_view id,
                  std::string_view offset, MessageReply reply);

 private:
  struct Stream;
  struct Incoming;
  struct Outgoing;
  void on_lines_readable(std::uint64_t id);
  void answer_stream(Stream& stream);
  void close_stream(std::uint64_t id);
  void watch_stream(Stream& stream);
  void arm_silence(SourceId& timer, std::function<void()> expired);
  // Closes the stream, or drops the reply's bytes, once the page has been silent for
  // kPageSilenceLimit.
  void arm_stream_silence(Stream& stream);
  void arm_outgoing_silence(std::uint64_t id, Outgoing& outgoing);
  // The one answer of the byte call `key`, callable on any thread.
  std::function<void(Reply)> answer_for(const std::string& key);
  // The page sent no slice in time: the call's bytes will not come.
  void expire_incoming(const std::string& key);
  void answer_with(const std::shared_ptr<WebviewWindow>& window, MessageReply reply,
                   ReplyOnWire wire);

  ByteCalls& calls_;
  GlibMainThread& main_thread_;
  RunCall run_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::unique_ptr<Stream>> streams_;
  std::map<std::string, std::unique_ptr<Incoming>, std::less<>> incoming_;
  std::map<std::uint64_t, std::unique_ptr<Outgoing>> outgoing_;
  // Replies of calls that outlive this road are dropped: they check this first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vossel::gtk
