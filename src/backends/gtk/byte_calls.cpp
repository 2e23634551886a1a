/*
 * Holds calls that wait for their byte arrays and shapes replies for the request that brings those
 * bytes. A call enters through add, may be asked about with waiting_for, and leaves through claim
 * or by expiring. The list is shared between threads, so the methods that touch it take the lock
 * and sweep out expired entries before looking. Replies go through reply_on_wire, which turns text
 * and byte arrays into GLib pieces that own their memory.
 */
#include "backends/gtk/byte_calls.h"

#include <algorithm>

#include "base/file_system.h"
#include "base/secret.h"

namespace vossel::gtk {

Result<std::string> ByteCalls::add(PendingByteCall call) {
  // Drawn before the lock is taken; a failure returns here with nothing stored.
  auto token = random_hex(kTokenBytes, "the call's token");
  if (!token) return token;
  std::lock_guard guard(lock_);
  forget_expired();
  entries_.push_back(
      Entry{*token, std::move(call), std::chrono::steady_clock::now() + kTicketLifetime});
  return token;
}

std::optional<PendingByteCall> ByteCalls::claim(std::string_view token, std::string_view origin) {
  std::lock_guard guard(lock_);
  forget_expired();
  const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    return same_secret(entry.token, token);
  });
  // The origin is compared before anything is moved, so a mismatch leaves the entry intact for its
  // own page.
  if (found == entries_.end() || found->call.origin != origin) return std::nullopt;
  PendingByteCall call = std::move(found->call);
  entries_.erase(found);
  return call;
}

bool ByteCalls::waiting_for(std::string_view token, std::string_view origin) {
  std::lock_guard guard(lock_);
  forget_expired();
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    return same_secret(entry.token, token) && entry.call.origin == origin;
  });
}

bool ByteCalls::any_waiting() {
  std::lock_guard guard(lock_);
  forget_expired();
  return !entries_.empty();
}

// Relies on the caller holding lock_, which it does not take itself.
void ByteCalls::forget_expired() {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(entries_, [&](const Entry& entry) { return entry.expires <= now; });
}

bool streams_its_bytes(const PendingByteCall& call) {
  return call.command == "write_download_file" && call.parts.size() == 1;
}

Ref<GBytes> bytes_taking(std::string text) {
  // The string lives on the heap because GLib keeps its data pointer; moving a short string object
  // would move its characters too.
  auto* owned = new std::string(std::move(text));
  return Ref<GBytes>::adopt(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      owned));
}

namespace {

// A byte array of a reply as one piece of its body, not copied: the piece keeps its own
// reference to the bytes until GLib has sent them.
Ref<GBytes> piece_of(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
  auto* holder = new std::shared_ptr<const std::vector<std::uint8_t>>(std::move(bytes));
  return Ref<GBytes>::adopt(g_bytes_new_with_free_func(
      (*holder)->data(), (*holder)->size(),
      [](gpointer data) {
        delete static_cast<std::shared_ptr<const std::vector<std::uint8_t>>*>(data);
      },
      holder));
}

}  // namespace

ReplyOnWire reply_on_wire(Reply reply, FileBytes file_bytes) {
  ReplyOnWire wire;
  if (!reply.ok()) {
    wire.status = 400;
    wire.content_type = "text/plain; charset=utf-8";
  } else if (reply.parts.empty()) {
    wire.content_type = "application/json";
  } else {
    std::vector<AnnouncedPart> table;
    for (std::size_t i = 0; i < reply.parts.size(); ++i) {
      ReplyPart& part = reply.parts[i];
      if (!part.file) {
        // The length is recorded before the next line moves the bytes away.
        table.push_back(AnnouncedPart{part.key, part.bytes->size()});
        wire.body.push_back(piece_of(std::move(part.bytes)));
      } else if (file_bytes == FileBytes::streamed && i + 1 == reply.parts.size()) {
        // Only the last part may stay in its file, since the file follows all body pieces. With 3
        // bytes in memory and then a 10-byte file, body holds one piece, file_size is 10 and size
        // ends at 13.
        table.push_back(AnnouncedPart{part.key, part.file_size});
        wire.file = std::move(part.file);
        wire.file_size = part.file_size;
      } else {
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(part.file_size);
        auto read = fs::read_at(*part.file, 0, *bytes);
        // A file that shrank since it was checked cannot give the bytes that were announced.
        if (!read || *read != part.file_size) {
          // Starts afresh with a message, dropping the pieces gathered so far.
          return reply_on_wire(
              Reply::message("The file could not be read: " +
                             (read ? std::string("it changed while it was read") : read.error())));
        }
        table.push_back(AnnouncedPart{part.key, part.file_size});
        wire.body.push_back(piece_of(std::move(bytes)));
      }
      wire.size += table.back().size;
    }
    wire.content_type = "application/octet-stream";
    wire.headers.emplace_back(kReplyHeader, percent_encode(reply.body));
    wire.headers.emplace_back(kPartsHeader, format_part_table(table));
    return wire;
  }
  // Must precede the move, which gives the text away.
  wire.size = reply.body.size();
  wire.body.push_back(bytes_taking(std::move(reply.body)));
  return wire;
}

}  // namespace vossel::gtk
