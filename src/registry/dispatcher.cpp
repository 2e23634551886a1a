/*
 * Looks a command up by name, runs it on the calling thread or on a worker pool, and sends its
 * outcome back as one reply. dispatch() finds the entry in kCommands, run_command() builds the
 * argument reader and calls the entry's function, and that function decodes its arguments, calls
 * the command and renders the result. A bad argument becomes a reply before the command is called.
 * The worker tasks share the App, which must outlive the dispatcher.
 */
#include "registry/dispatcher.h"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <algorithm>
#include <exception>
#include <thread>

#include "base/json_writer.h"
#include "commands/download_folder.h"
#include "commands/download_listing.h"
#include "commands/downloads.h"
#include "commands/file_drag.h"
#include "commands/offline_entries.h"
#include "commands/offline_library.h"
#include "commands/upload.h"

namespace vossel {
namespace {

// Replies ---------------------------------------------------------------------------------------

std::string render(const std::string& value) {
  return to_json_string(value);
}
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

// The payload with its bytes beside the text, for a road that carries them as binary; the bytes
// are moved, never copied.
Reply reply_with_binary_bytes(Result<LocalFilePayload> outcome) {
  if (!outcome) return Reply::message(outcome.error());
  // The text is rendered before the bytes are moved out of the payload, and holds null where they
  // would stand; the reply part named "bytes" supplies them.
  Reply reply = Reply::value(render_json(*outcome, PayloadBytes::null_in_place));
  reply.parts.push_back(ReplyPart{
      "bytes", std::make_shared<const std::vector<std::uint8_t>>(std::move(outcome->bytes))});
  return reply;
}

// T picks the render() overload, so a command with a new result type needs its own overload above.
template <typename T>
Reply reply_for(Result<T> outcome) {
  if (!outcome) return Reply::message(outcome.error());
  return Reply::value(render(*outcome));
}

Reply reply_for(Result<void> outcome) {
  if (!outcome) return Reply::message(outcome.error());
  return Reply::value("null");
}

Reply reject(const Failure& failure) {
  return Reply::message(failure.message);
}

// Dropping the argument text once it is decoded gives back up to 2 GB before a large file is
// written.
void release_args(Invocation& invocation) {
  // Everything the command needs must have been decoded by now; no argument may be read after
  // this.
  invocation.args = ArgsText();
}

// Argument decoding --------------------------------------------------------------------------

constexpr DeclaredArg kWriteArgs[] = {{"filename", ArgKind::value}, {"bytes", ArgKind::byte_array}};
constexpr DeclaredArg kEntryArgs[] = {{"entry", ArgKind::value}};
constexpr DeclaredArg kEntriesArgs[] = {{"entries", ArgKind::value}};
constexpr DeclaredArg kPathArgs[] = {{"path", ArgKind::value}};

struct WriteDownloadFileArgs {
  std::string filename;
  ByteBuffer bytes;
};

// Reads in the order of kWriteArgs, so a call lacking both arguments is told about `filename`.
Result<WriteDownloadFileArgs> decode_write_args(ArgsReader& args) {
  auto filename = args.string("filename");
  if (!filename) return filename.failure();
  auto bytes = args.byte_array("bytes");
  if (!bytes) return bytes.failure();
  return WriteDownloadFileArgs{std::move(*filename), std::move(*bytes)};
}

// The commands ----------------------------------------------------------------------------------

Reply run_get_download_folder(App& app, ArgsReader&, Invocation&) {
  return reply_for(get_download_folder(app));
}

Reply run_pick_download_folder(App& app, ArgsReader&, Invocation&) {
  return reply_for(pick_download_folder(app));
}

Reply run_write_download_file(App& app, ArgsReader& reader, Invocation& invocation) {
  auto args = decode_write_args(reader);
  if (!args) return reject(args.failure());
  release_args(invocation);
  return reply_for(write_download_file(app, args->filename, args->bytes.bytes()));
}

Reply run_list_download_folder_files(App& app, ArgsReader&, Invocation&) {
  return reply_for(list_download_folder_files(app));
}

Reply run_register_offline_download(App& app, ArgsReader& reader, Invocation&) {
  auto entry = reader.decoded("entry", decode_offline_entry);
  if (!entry) return reject(entry.failure());
  return reply_for(register_offline_download(app, std::move(*entry)));
}

Reply run_sync_offline_downloads(App& app, ArgsReader& reader, Invocation&) {
  auto entries = reader.decoded("entries", decode_offline_entries);
  if (!entries) return reject(entries.failure());
  return reply_for(sync_offline_downloads(app, std::move(*entries)));
}

Reply run_get_offline_library(App& app, ArgsReader&, Invocation&) {
  return reply_for(get_offline_library(app));
}

Reply run_read_local_file_for_upload(App& app, ArgsReader& reader, Invocation& invocation) {
  auto path = reader.string("path");
  if (!path) return reject(path.failure());
  auto payload = read_local_file_for_upload(app, *path);
  // Only the form of a success differs: a failed read gives the same message on either road.
  if (invocation.reply_form == ReplyForm::binary_parts) {
    return reply_with_binary_bytes(std::move(payload));
  }
  return reply_for(std::move(payload));
}

Reply run_start_file_drag(App& app, ArgsReader& reader, Invocation& invocation) {
  // Checked before the path, because the drag needs a window to start from; a call with neither is
  // told about the window.
  if (!invocation.window) return Reply::message("the caller is not a webview window");
  auto path = reader.string("path");
  if (!path) return reject(path.failure());
  return reply_for(start_file_drag(app, *invocation.window, *path));
}

constexpr std::span<const DeclaredArg> none() {
  return {};
}

// Posted tasks hold pointers into this table, so it has static lifetime and stays constant. Lookup
// takes the first match, so names must be unique. Only start_file_drag, which works on the calling
// window, runs on the calling thread.
const Command kCommands[] = {
    {"get_download_folder", Runs::worker_pool, none(), run_get_download_folder},
    {"pick_download_folder", Runs::worker_pool, none(), run_pick_download_folder},
    {"write_download_file", Runs::worker_pool, kWriteArgs, run_write_download_file},
    {"list_download_folder_files", Runs::worker_pool, none(), run_list_download_folder_files},
    {"register_offline_download", Runs::worker_pool, kEntryArgs, run_register_offline_download},
    {"sync_offline_downloads", Runs::worker_pool, kEntriesArgs, run_sync_offline_downloads},
    {"get_offline_library", Runs::worker_pool, none(), run_get_offline_library},
    {"read_local_file_for_upload", Runs::worker_pool, kPathArgs, run_read_local_file_for_upload},
    {"start_file_drag", Runs::calling_thread, kPathArgs, run_start_file_drag},
};

// Runs one command to its reply. Exceptions from libraries (allocation failure above all, for
// a file near the size limit) end as the reply's message, never across the bridge.
void run_command(App& app, const Command& command, Invocation& invocation) {
  Reply reply = Reply::message("");
  try {
    // Built inside the try, so that an exception while the arguments are set up also ends as a
    // reply.
    ArgsReader reader(command.name, invocation.args, command.args);
    reply = command.run(app, reader, invocation);
  } catch (const std::exception& error) {
    reply = Reply::message(error.what());
  } catch (...) {
    reply = Reply::message("The command failed unexpectedly");
  }
  // Answering once, after the try block, keeps a command from being answered both by its result
  // and by a caught error.
  invocation.responder.reply(std::move(reply));
}

}  // namespace

std::span<const Command> command_table() {
  return kCommands;
}

Dispatcher::Dispatcher(App& app, std::size_t worker_threads)
    : app_(app), workers_(std::make_unique<asio::thread_pool>(worker_threads)) {}

// join() waits for the tasks already posted, which use `this` and the App. A command still waiting
// on a dialog therefore holds up destruction.
Dispatcher::~Dispatcher() {
  workers_->join();
}

std::size_t Dispatcher::default_worker_threads() {
  // Commands mostly wait on the disk or on a dialog, so a few more threads than cores keep one
  // slow call from holding up the others.
  return std::max<std::size_t>(8, 2 * std::thread::hardware_concurrency());
}

bool Dispatcher::dispatch(Invocation& invocation) {
  const auto found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [&](const Command& c) { return c.name == invocation.command; });
  // Returns before anything is moved, so handle() can still use the command name and the
  // responder.
  if (found == std::end(kCommands)) return false;
  if (found->runs == Runs::calling_thread) {
    run_command(app_, *found, invocation);
    return true;
  }
  // The task owns the invocation from here on, and the caller's is left moved-from. `mutable` lets
  // the task pass its own one on as a non-const reference.
  asio::post(*workers_, [this, command = found, call = std::move(invocation)]() mutable {
    run_command(app_, *command, call);
  });
  return true;
}

void Dispatcher::handle(Invocation invocation) {
  if (!dispatch(invocation)) {
    invocation.responder.reply(unknown_command(invocation.command));
  }
}

}  // namespace vossel
