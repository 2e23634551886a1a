#include "backends/gtk/message_road.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <utility>
#include <vector>

#include "base/byte_parts.h"
#include "base/file_system.h"

namespace vossel::gtk {
namespace {

// How much of a stream is read at a time.
constexpr std::size_t kLinesReadBytes = 64 * 1024;

// A reply to the page: its one-letter kind, then its text. Built by appending, not with a
// literal added to a string, which GCC 12 at -O3 wrongly reports as overlapping copies.
std::string tagged(char kind, std::string_view text) {
  std::string reply;
  reply.reserve(text.size() + 1);
  reply += kind;
  reply += text;
  return reply;
}

constexpr std::string_view kMissingSlice =
    "The call's bytes could not be read: a slice of them is missing";
constexpr std::string_view kCutTransfer = "the transfer ended before all of its bytes had arrived";
constexpr std::string_view kUnreadableSlice =
    "The call's bytes could not be read: a slice is not Base64 text";
constexpr std::string_view kSliceTooLarge = "The slice is larger than the bridge sends";
constexpr std::string_view kReplyOutOfOrder =
    "The reply's bytes were asked for out of order or past their end";

// A decimal number as the bridge writes it: digits only, no sign, no spaces.
std::optional<std::uint64_t> number_of(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || text.size() > 20) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Strict Base64 (the standard alphabet, padded): anything else, white space included, is refused
// rather than skipped, so that a slice never decodes into fewer bytes than it seemed to carry.
// The same library decodes the update signatures.
std::optional<std::vector<std::uint8_t>> base64_decoded(std::string_view text) {
  if (sodium_init() < 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// `prefix` and then the bytes in Base64, written once into the text that goes out: a slice's
// text is several MiB, and every copy of it is memory the UI process holds until the next slice.
std::string base64_after(char prefix, std::span<const std::uint8_t> bytes) {
  std::string text(1 + (bytes.size() + 2) / 3 * 4 + 4, '\0');
  text[0] = prefix;
  gint state = 0;
  gint save = 0;
  gsize written =
      g_base64_encode_step(bytes.data(), bytes.size(), FALSE, text.data() + 1, &state, &save);
  written += g_base64_encode_close(FALSE, text.data() + 1 + written, &state, &save);
  text.resize(1 + written);
  return text;
}

// A source of the default main context that runs `job` once after `delay`.
SourceId after(std::chrono::seconds delay, std::function<void()> job) {
  return SourceId(g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); }));
}

std::string header_of(const ReplyOnWire& wire, std::string_view name) {
  for (const auto& [key, value] : wire.headers) {
    if (key == name) return value;
  }
  return {};
}

// The body's pieces in memory, one after the other, as text.
std::string text_of_pieces(const ReplyOnWire& wire) {
  std::string text;
  for (const Ref<GBytes>& piece : wire.body) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(piece.get(), &size));
    if (data != nullptr) text.append(data, size);
  }
  return text;
}

}  // namespace

void MessageReply::send(const Reply& outcome) const {
  send_text((outcome.ok() ? "o" : "e") + outcome.body);
}

void MessageReply::send_owned(std::string text) const {
  Ref<GBytes> bytes = bytes_taking(std::move(text));
  Ref<JSCValue> value =
      Ref<JSCValue>::adopt(jsc_value_new_string_from_bytes(context.get(), bytes.get()));
  webkit_script_message_reply_return_value(reply.get(), value.get());
}

void MessageReply::send_text(std::string_view text) const {
  // By its length: a message may hold a NUL (a name the page sent, quoted in "not found").
  Ref<GBytes> bytes = Ref<GBytes>::adopt(g_bytes_new(text.data(), text.size()));
  Ref<JSCValue> value =
      Ref<JSCValue>::adopt(jsc_value_new_string_from_bytes(context.get(), bytes.get()));
  webkit_script_message_reply_return_value(reply.get(), value.get());
}

struct MessageRoad::Stream {
  std::uint64_t id = 0;
  std::weak_ptr<WebviewWindow> window;
  StreamKind kind = StreamKind::events;
  FileDescriptor lines;  // the read end, non-blocking
  SourceId watch;        // while the shell reads the stream
  bool watching = false;
  std::string partial;  // the start of a line still coming
  std::string ready;    // whole lines that wait for the page
  std::size_t ready_count = 0;
  bool ended = false;
  std::optional<MessageReply> held;
  SourceId hold_timer;
  SourceId silence;
};

struct MessageRoad::Incoming {
  std::weak_ptr<WebviewWindow> window;
  // For a command that takes its bytes as they come; else the parts fill here, and the call
  // waits until the last slice.
  std::shared_ptr<ByteChannel> channel;
  std::optional<PartReceiver> receiver;
  std::optional<PendingByteCall> call;
  std::uint64_t received = 0;
  bool last_taken = false;
  // A slice's reply held back until the command has room or answers.
  std::optional<MessageReply> held;
  // The command's reply when it came between two slices: the next slice gets it.
  std::optional<ReplyOnWire> outcome;
  SourceId silence;
};

struct MessageRoad::Outgoing {
  Outgoing(std::weak_ptr<WebviewWindow> owner, ReplyOnWire bytes)
      : window(std::move(owner)), wire(std::move(bytes)) {}
  std::weak_ptr<WebviewWindow> window;
  ReplyOnWire wire;
  std::uint64_t sent = 0;
  SourceId silence;
};

MessageRoad::MessageRoad(ByteCalls& calls, GlibMainThread& main_thread, RunCall run)
    : calls_(calls), main_thread_(main_thread), run_(std::move(run)) {}

MessageRoad::~MessageRoad() {
  *alive_ = false;
  for (auto& [token, incoming] : incoming_) {
    if (incoming->channel) incoming->channel->cut(std::string(kCutTransfer));
  }
}

void MessageRoad::arm_silence(SourceId& timer, std::function<void()> expired) {
  timer = after(kPageSilenceLimit, std::move(expired));
}

// The source that fires has removed itself, so its handle forgets it before the stream goes.
void MessageRoad::arm_stream_silence(Stream& stream) {
  arm_silence(stream.silence, [this, id = stream.id] {
    if (auto found = streams_.find(id); found != streams_.end()) found->second->silence.forget();
    close_stream(id);
  });
}

void MessageRoad::arm_outgoing_silence(std::uint64_t id, Outgoing& outgoing) {
  arm_silence(outgoing.silence, [this, id] {
    if (auto found = outgoing_.find(id); found != outgoing_.end()) {
      found->second->silence.forget();
      outgoing_.erase(found);
    }
  });
}

bool MessageRoad::may_open_stream(const std::shared_ptr<WebviewWindow>& window,
                                  StreamKind kind) const {
  if (kind == StreamKind::events) return true;
  const auto held = std::count_if(streams_.begin(), streams_.end(), [&](const auto& entry) {
    return entry.second->kind == kind && entry.second->window.lock() == window;
  });
  return static_cast<std::size_t>(held) < kMaxStreamsPerWindow;
}

void MessageRoad::open_stream(const std::shared_ptr<WebviewWindow>& window, StreamKind kind,
                              FileDescriptor lines, MessageReply reply) {
  if (!may_open_stream(window, kind)) {
    reply.send_text(tagged('e', kTooManyStreams));
    return;
  }
  const int flags = fcntl(lines.get(), F_GETFL);
  fcntl(lines.get(), F_SETFL, flags | O_NONBLOCK);
  auto stream = std::make_unique<Stream>();
  stream->id = ++next_id_;
  stream->window = window;
  stream->kind = kind;
  stream->lines = std::move(lines);
  Stream& opened = *stream;
  streams_.emplace(opened.id, std::move(stream));
  watch_stream(opened);
  arm_stream_silence(opened);
  reply.send_text(tagged('o', std::to_string(opened.id)));
}

void MessageRoad::watch_stream(Stream& stream) {
  struct Watched {
    MessageRoad* road;
    std::uint64_t id;
  };
  stream.watching = true;
  stream.watch = SourceId(g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, stream.lines.get(),
      static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](gint, GIOCondition, gpointer data) -> gboolean {
        const auto* watched = static_cast<Watched*>(data);
        watched->road->on_lines_readable(watched->id);
        return G_SOURCE_CONTINUE;
      },
      new Watched{this, stream.id}, [](gpointer data) { delete static_cast<Watched*>(data); }));
}

void MessageRoad::on_lines_readable(std::uint64_t id) {
  auto found = streams_.find(id);
  if (found == streams_.end()) return;
  Stream& stream = *found->second;
  std::array<char, kLinesReadBytes> buffer{};
  while (!stream.ended && stream.ready_count < kMaxQueuedLines) {
    const ssize_t count = ::read(stream.lines.get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (count <= 0) {
      // A line the writer never finished is no line, as on the scheme.
      stream.ended = true;
      break;
    }
    stream.partial.append(buffer.data(), static_cast<std::size_t>(count));
    const std::size_t end = stream.partial.rfind('\n');
    if (end == std::string::npos) continue;
    stream.ready_count += static_cast<std::size_t>(
        std::count(stream.partial.begin(), stream.partial.begin() + static_cast<long>(end), '\n') +
        1);
    stream.ready.append(stream.partial, 0, end + 1);
    stream.partial.erase(0, end + 1);
  }
  // The watch is removed from inside its own callback: GLib allows that, and the callback's
  // return value then counts for nothing.
  if (stream.ended || stream.ready_count >= kMaxQueuedLines) {
    stream.watch = SourceId();
    stream.watching = false;
  }
  answer_stream(stream);
}

void MessageRoad::answer_stream(Stream& stream) {
  if (!stream.held || (stream.ready_count == 0 && !stream.ended)) return;
  const MessageReply reply = std::move(*stream.held);
  stream.held.reset();
  stream.hold_timer = SourceId();
  std::string text = tagged(stream.ended ? 'd' : 'o', std::exchange(stream.ready, {}));
  stream.ready_count = 0;
  if (stream.ended) {
    const std::uint64_t id = stream.id;
    close_stream(id);
    reply.send_text(text);
    return;
  }
  if (!stream.watching) watch_stream(stream);
  arm_stream_silence(stream);
  reply.send_text(text);
}

void MessageRoad::close_stream(std::uint64_t id) {
  auto found = streams_.find(id);
  if (found == streams_.end()) return;
  // An ask still held learns that the stream has gone, rather than waiting for nothing.
  if (found->second->held) found->second->held->send_text(tagged('e', kUnknownStream));
  streams_.erase(found);
}

void MessageRoad::next_lines(const std::shared_ptr<WebviewWindow>& window, std::string_view id,
                             MessageReply reply) {
  const auto number = number_of(id);
  auto found = number ? streams_.find(*number) : streams_.end();
  if (found == streams_.end() || found->second->window.lock() != window) {
    reply.send_text(tagged('e', kUnknownStream));
    return;
  }
  Stream& stream = *found->second;
  stream.silence = SourceId();
  // A page asks once at a time; an earlier ask still held is answered with nothing.
  if (stream.held) stream.held->send_text("o");
  stream.held = std::move(reply);
  // Reading resumes if it had stopped for the queue, and may find the stream's end at once.
  if (!stream.watching && !stream.ended) on_lines_readable(stream.id);
  if (streams_.find(*number) == streams_.end()) return;
  answer_stream(stream);
  if (!stream.held) return;
  const std::uint64_t held_id = stream.id;
  stream.hold_timer = after(kHoldLimit, [this, held_id] {
    auto waiting = streams_.find(held_id);
    if (waiting == streams_.end()) return;
    Stream& held = *waiting->second;
    held.hold_timer.forget();
    if (!held.held) return;
    held.held->send_text("o");
    held.held.reset();
    arm_stream_silence(held);
  });
}

std::function<void(Reply)> MessageRoad::answer_for(const std::string& key) {
  return [this, alive = alive_, key](Reply outcome) {
    // The reply takes its wire form on the thread that made it; a file in it stays a
    // descriptor until the page reads it.
    auto wire =
        std::make_shared<ReplyOnWire>(reply_on_wire(std::move(outcome), FileBytes::streamed));
    (void)main_thread_.run([this, alive, key, wire] {
      if (!*alive) return;
      auto waiting = incoming_.find(key);
      if (waiting == incoming_.end()) return;
      Incoming& transfer = *waiting->second;
      if (!transfer.held) {
        // The page is between two slices: the next one gets the reply.
        transfer.outcome.emplace(std::move(*wire));
        return;
      }
      MessageReply held = std::move(*transfer.held);
      auto owner = transfer.window.lock();
      incoming_.erase(waiting);
      answer_with(owner, std::move(held), std::move(*wire));
    });
  };
}

void MessageRoad::expire_incoming(const std::string& key) {
  auto found = incoming_.find(key);
  if (found == incoming_.end()) return;
  found->second->silence.forget();
  // The command, still reading, learns that the rest will not come: a write leaves nothing.
  if (found->second->channel) found->second->channel->cut(std::string(kCutTransfer));
  incoming_.erase(found);
}

void MessageRoad::take_slice(const std::shared_ptr<WebviewWindow>& window, std::string_view origin,
                             std::string_view token, std::string_view offset, bool last,
                             std::string_view base64, MessageReply reply) {
  const auto at = number_of(offset);
  if (!at) {
    reply.send_text(tagged('e', kMissingSlice));
    return;
  }
  if (base64.size() > (kSliceBytes + 2) / 3 * 4) {
    reply.send_text(tagged('e', kSliceTooLarge));
    return;
  }
  const std::string key(token);
  auto found = incoming_.find(key);
  if (found == incoming_.end()) {
    // Only the first slice claims the call: a later one whose transfer has gone finds nothing.
    auto call = *at == 0 ? calls_.claim(token, origin) : std::nullopt;
    if (!call || !window || call->window.lock() != window) {
      reply.send_text(tagged('e', kUnknownByteCall));
      return;
    }
    auto incoming = std::make_unique<Incoming>();
    incoming->window = window;
    if (streams_its_bytes(*call)) {
      // The command runs now and takes the bytes as they come; its part stays empty.
      incoming->channel = std::make_shared<ByteChannel>(call->parts.front().size);
      call->args.incoming = std::make_shared<IncomingBytes>(incoming->channel);
      std::vector<BytePart> parts;
      parts.push_back(BytePart{call->parts.front().key, ByteBuffer()});
      incoming_.emplace(key, std::move(incoming));
      run_(std::move(*call), std::move(parts), answer_for(key));
    } else {
      incoming->receiver.emplace(call->parts);
      incoming->call.emplace(std::move(*call));
      incoming_.emplace(key, std::move(incoming));
    }
    found = incoming_.find(key);
    if (found == incoming_.end()) {
      reply.send_text(tagged('e', kUnknownByteCall));
      return;
    }
  }
  Incoming& transfer = *found->second;
  if (transfer.window.lock() != window || transfer.held) {
    reply.send_text(tagged('e', kUnknownByteCall));
    return;
  }
  transfer.silence = SourceId();
  if (transfer.outcome) {
    // The command answered before this slice (it refused the name, say): that is the reply.
    ReplyOnWire wire = std::move(*transfer.outcome);
    incoming_.erase(found);
    answer_with(window, std::move(reply), std::move(wire));
    return;
  }
  const auto refuse = [&](std::string_view why) {
    if (transfer.channel) transfer.channel->cut(std::string(why));
    incoming_.erase(key);
    reply.send_text(tagged('e', why));
  };
  auto bytes = base64_decoded(base64);
  if (!bytes) return refuse(kUnreadableSlice);
  if (*at != transfer.received || transfer.last_taken) return refuse(kMissingSlice);
  transfer.received += bytes->size();
  transfer.last_taken = last;
  if (!transfer.channel) {
    if (auto fed = transfer.receiver->feed(*bytes); !fed) {
      return refuse("The call's bytes could not be read: " + fed.error());
    }
    if (!last) {
      arm_silence(transfer.silence, [this, key] { expire_incoming(key); });
      reply.send_text("m");
      return;
    }
    auto parts = std::move(*transfer.receiver).finish();
    if (!parts) return refuse("The call's bytes could not be read: " + parts.error());
    transfer.held = std::move(reply);
    PendingByteCall call = std::move(*transfer.call);
    transfer.call.reset();
    run_(std::move(call), std::move(*parts), answer_for(key));
    return;
  }
  const auto taken = transfer.channel->push(*bytes, [this, alive = alive_, key] {
    (void)main_thread_.run([this, alive, key] {
      if (!*alive) return;
      auto waiting = incoming_.find(key);
      if (waiting == incoming_.end()) return;
      Incoming& room = *waiting->second;
      if (!room.held || room.last_taken) return;
      room.held->send_text("m");
      room.held.reset();
      arm_silence(room.silence, [this, key] { expire_incoming(key); });
    });
  });
  if (last) transfer.channel->complete();
  if (last || taken != ByteChannel::Taken::queued) {
    // The last slice waits for the reply; a slice that filled the command's queue waits for
    // room, and one that the command no longer wants waits for the reply it has made.
    transfer.held = std::move(reply);
    return;
  }
  arm_silence(transfer.silence, [this, key] { expire_incoming(key); });
  reply.send_text("m");
}

void MessageRoad::answer_with(const std::shared_ptr<WebviewWindow>& window, MessageReply reply,
                              ReplyOnWire wire) {
  if (wire.status != 200) {
    reply.send_text(tagged('e', text_of_pieces(wire)));
    return;
  }
  const std::string head = header_of(wire, kReplyHeader);
  if (head.empty()) {
    reply.send_text(tagged('o', text_of_pieces(wire)));
    return;
  }
  const std::string table = header_of(wire, kPartsHeader);
  const std::uint64_t id = ++next_id_;
  const std::uint64_t size = wire.size;
  auto outgoing = std::make_unique<Outgoing>(window, std::move(wire));
  arm_outgoing_silence(id, *outgoing);
  outgoing_.emplace(id, std::move(outgoing));
  reply.send_text(
      tagged('b', std::to_string(id) + "\n" + std::to_string(size) + "\n" + table + "\n" + head));
}

void MessageRoad::read_reply(const std::shared_ptr<WebviewWindow>& window, std::string_view id,
                             std::string_view offset, MessageReply reply) {
  const auto number = number_of(id);
  const auto at = number_of(offset);
  auto found = number ? outgoing_.find(*number) : outgoing_.end();
  if (found == outgoing_.end() || found->second->window.lock() != window) {
    reply.send_text(tagged('e', kUnknownByteCall));
    return;
  }
  Outgoing& outgoing = *found->second;
  ReplyOnWire& wire = outgoing.wire;
  if (!at || *at != outgoing.sent || outgoing.sent >= wire.size) {
    outgoing_.erase(found);
    reply.send_text(tagged('e', kReplyOutOfOrder));
    return;
  }
  std::vector<std::uint8_t> slice(
      static_cast<std::size_t>(std::min<std::uint64_t>(kSliceBytes, wire.size - outgoing.sent)));
  std::size_t filled = 0;
  // The pieces in memory come first, then the file's bytes, read from the descriptor that was
  // approved, at their place.
  std::uint64_t piece_start = 0;
  for (const Ref<GBytes>& piece : wire.body) {
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(piece.get(), &size));
    const std::uint64_t piece_end = piece_start + size;
    const std::uint64_t from = outgoing.sent + filled;
    if (from < piece_end && filled < slice.size()) {
      const auto count = static_cast<std::size_t>(
          std::min<std::uint64_t>(piece_end - from, slice.size() - filled));
      std::copy_n(data + (from - piece_start), count, slice.begin() + static_cast<long>(filled));
      filled += count;
    }
    piece_start = piece_end;
  }
  if (filled < slice.size()) {
    const std::uint64_t in_file = outgoing.sent + filled - piece_start;
    std::span<std::uint8_t> rest(slice.data() + filled, slice.size() - filled);
    auto read = wire.file ? fs::read_at(*wire.file, in_file, rest) : Result<std::size_t>(0);
    // A file that shrank since it was checked cannot give the bytes that were announced.
    if (!read || *read != rest.size()) {
      outgoing_.erase(found);
      std::string why = "The file could not be read: ";
      why += read ? std::string_view("it changed while it was read") : read.error();
      reply.send_text(tagged('e', why));
      return;
    }
  }
  outgoing.sent += slice.size();
  if (outgoing.sent == wire.size) {
    outgoing_.erase(found);
  } else {
    arm_outgoing_silence(*number, outgoing);
  }
  std::string text = base64_after('o', slice);
  std::vector<std::uint8_t>().swap(slice);
  reply.send_owned(std::move(text));
}

}  // namespace vossel::gtk
