/*
 * Turns page calls into calls of the app's commands and turns their outcomes back into replies. A
 * handler whose command takes arguments decodes them first, and and_then runs the command only if
 * decoding succeeded, so a bad argument reaches the page as a message before the command does
 * anything. Results then pass through reply_for, which picks a render overload by the result's
 * type. Two paths differ: a file write may take its bytes from a stream that is still arriving,
 * and an upload read may send the file beside the JSON text.
 */
#include "registry/handlers/commands.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/json_writer.h"
#include "commands/download_folder.h"
#include "commands/download_listing.h"
#include "commands/downloads.h"
#include "commands/file_drag.h"
#include "commands/offline_entries.h"
#include "commands/offline_library.h"
#include "commands/upload.h"

namespace vossel::handlers {
namespace {

std::string render(const std::string& value) {
  return to_json_string(value);
}
// An absent value is still a success: the page gets JSON null, not an error message.
std::string render(const std::optional<std::string>& value) {
  return value ? to_json_string(*value) : "null";
}
std::string render(const std::vector<DownloadFolderFile>& files) {
  return to_json_text(files);
}
std::string render(const std::vector<OfflineLibraryItem>& items) {
  return to_json_text(items);
}
std::string render(const LocalFilePayload& payload) {
  return render_json(payload);
}

// A new result type needs its render overload above this template. For a type such as std::string,
// argument-dependent lookup searches only std, so an overload declared further down would not be
// found.
template <typename T>
Reply reply_for(Result<T> outcome) {
  if (!outcome) return Reply::message(outcome.error());
  return Reply::value(render(*outcome));
}

Reply reply_for(Result<void> result) {
  return answer(result);
}

}  // namespace

Reply get_download_folder_command(Call& call) {
  return reply_for(get_download_folder(call.app));
}

// Here nullopt means that no reply was made, which is different from a reply that carries null.
std::optional<Reply> get_download_folder_at_once(Call& call) {
  auto folder = saved_download_folder_at_once(call.app);
  if (!folder) return std::nullopt;
  return reply_for(Result<std::string>(std::move(*folder)));
}

Reply pick_download_folder_command(Call& call) {
  return reply_for(pick_download_folder(call.app));
}

Result<WriteArgs> decode_write_args(ArgsReader& args) {
  auto filename = args.command_text("filename");
  if (!filename) return filename.failure();
  auto bytes = args.byte_array("bytes");
  if (!bytes) return bytes.failure();
  return WriteArgs{std::move(*filename), std::move(*bytes)};
}

Reply write_download_file_command(Call& call) {
  // Bytes that are still arriving go straight to the file as they come.
  auto* text = std::get_if<ArgsText>(&call.invocation.args);
  // The shared pointer is copied before the arguments are cleared below, so the stream outlives
  // the ArgsText that held it.
  std::shared_ptr<IncomingBytes> incoming = text != nullptr ? text->incoming : nullptr;
  return reply_for(and_then(decode_write_args(call.args), [&](WriteArgs args) {
    // Dropping the argument text once it is decoded gives back up to 2 GB before a large file
    // is written.
    call.invocation.args = ArgsText();
    // When a stream exists it is the source of the content, and args.bytes goes unused.
    if (incoming) return write_download_file(call.app, args.filename, *incoming);
    return write_download_file(call.app, args.filename, args.bytes.bytes());
  }));
}

Reply list_download_folder_files_command(Call& call) {
  return reply_for(list_download_folder_files(call.app));
}

Reply register_offline_download_command(Call& call) {
  return reply_for(and_then(call.args.decoded("entry", decode_offline_entry), [&](auto entry) {
    return register_offline_download(call.app, std::move(entry));
  }));
}

Reply sync_offline_downloads_command(Call& call) {
  return reply_for(
      and_then(call.args.decoded("entries", decode_offline_entries),
               [&](auto entries) { return sync_offline_downloads(call.app, std::move(entries)); }));
}

Result<LibraryArgs> decode_library_args(ArgsReader& args) {
  // The command took no arguments before it took this one, and it still answers whatever
  // arguments without it ask for the whole library.
  if (!args.is_object()) return LibraryArgs();
  auto newest = args.optional_whole_number(
      "newest", {0, kMaxNewestItems, "a whole number from 0 to 2147483647"});
  if (!newest) return newest.failure();
  LibraryArgs decoded;
  // The test asks whether a count was given, not whether it is nonzero: 0 stays a count of 0,
  // while a missing one leaves newest empty, which means the whole library. The range check above
  // keeps the value from being negative before the cast to an unsigned type.
  if (*newest) decoded.newest = static_cast<std::size_t>(**newest);
  return decoded;
}

Reply get_offline_library_command(Call& call) {
  return reply_for(and_then(decode_library_args(call.args), [&](LibraryArgs args) {
    return get_offline_library(call.app, args.newest);
  }));
}

Result<LocalFileArgs> decode_local_file_args(ArgsReader& args) {
  auto path = args.command_text("path");
  if (!path) return path.failure();
  return LocalFileArgs{std::move(*path)};
}

Reply read_local_file_for_upload_command(Call& call) {
  if (call.invocation.reply_form == ReplyForm::binary_parts) {
    // The bytes travel beside the text, read from the checked file as the road sends them.
    auto opened = and_then(decode_local_file_args(call.args), [&](LocalFileArgs args) {
      return open_local_file_for_upload(call.app, args.path);
    });
    if (!opened) return Reply::message(opened.error());
    // The JSON holds null where the bytes would be, and the part pushed below carries the same
    // name, "bytes", to supply them.
    Reply reply = Reply::value(render_json(
        LocalFilePayload{opened->filename, {}, opened->mime_type}, PayloadBytes::null_in_place));
    // The open file moves into the reply, which owns it from here on.
    reply.parts.push_back(ReplyPart{"bytes", nullptr, std::move(opened->file), opened->size});
    return reply;
  }
  return reply_for(and_then(decode_local_file_args(call.args), [&](LocalFileArgs args) {
    return read_local_file_for_upload(call.app, args.path);
  }));
}

Reply start_file_drag_command(Call& call) {
  return reply_for(and_then(decode_local_file_args(call.args), [&](LocalFileArgs args) {
    return start_file_drag(call.app, caller(call), args.path);
  }));
}

}  // namespace vossel::handlers
