#include "backends/gtk/byte_calls.h"

#include <algorithm>

#include "base/secret.h"

namespace vossel::gtk {

Result<std::string> ByteCalls::add(PendingByteCall call) {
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

void ByteCalls::forget_expired() {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(entries_, [&](const Entry& entry) { return entry.expires <= now; });
}

bool streams_its_bytes(const PendingByteCall& call) {
  return call.command == "write_download_file" && call.parts.size() == 1;
}

Ref<GBytes> bytes_taking(std::string text) {
  auto* owned = new std::string(std::move(text));
  return Ref<GBytes>::adopt(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      owned));
}

ReplyOnWire reply_on_wire(Reply reply) {
  ReplyOnWire wire;
  if (!reply.ok()) {
    wire.status = 400;
    wire.content_type = "text/plain; charset=utf-8";
  } else if (reply.parts.empty()) {
    wire.content_type = "application/json";
  } else {
    wire.content_type = "application/octet-stream";
    std::vector<AnnouncedPart> table;
    for (ReplyPart& part : reply.parts) {
      table.push_back(AnnouncedPart{part.key, part.bytes->size()});
      // The piece keeps its own reference to the bytes until GLib has sent them.
      auto* holder = new std::shared_ptr<const std::vector<std::uint8_t>>(std::move(part.bytes));
      wire.body.push_back(Ref<GBytes>::adopt(g_bytes_new_with_free_func(
          (*holder)->data(), (*holder)->size(),
          [](gpointer data) {
            delete static_cast<std::shared_ptr<const std::vector<std::uint8_t>>*>(data);
          },
          holder)));
      wire.size += table.back().size;
    }
    wire.headers.emplace_back(kReplyHeader, percent_encode(reply.body));
    wire.headers.emplace_back(kPartsHeader, format_part_table(table));
    return wire;
  }
  wire.size = reply.body.size();
  wire.body.push_back(bytes_taking(std::move(reply.body)));
  return wire;
}

}  // namespace vossel::gtk
