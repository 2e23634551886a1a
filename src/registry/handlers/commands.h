#pragma once
// The nine commands that a page calls through invoke. Each reads its arguments in the order the
// document lists them (the first missing or bad one decides the reply), then calls the command.

#include <cstdint>
#include <optional>
#include <string>

#include "registry/call.h"

namespace vossel::handlers {

// The arguments of the commands that take any, each decoded by the function beside it.
struct WriteArgs {
  std::string filename;
  ByteBuffer bytes;
};
Result<WriteArgs> decode_write_args(ArgsReader& args);

// read_local_file_for_upload and start_file_drag.
struct LocalFileArgs {
  std::string path;
};
Result<LocalFileArgs> decode_local_file_args(ArgsReader& args);

// get_offline_library: the whole library, or only its `newest` items. A count past
// kMaxNewestItems, below 0 or not whole is refused with the reader's message, which wants "a whole
// number from 0 to 2147483647"; a count past the library's size gives the whole library.
inline constexpr std::int64_t kMaxNewestItems = 2'147'483'647;
struct LibraryArgs {
  std::optional<std::size_t> newest;
};
Result<LibraryArgs> decode_library_args(ArgsReader& args);

Reply get_download_folder_command(Call& call);
// The saved folder from memory, or nullopt when that would mean the disk or a wait.
std::optional<Reply> get_download_folder_at_once(Call& call);
Reply pick_download_folder_command(Call& call);
Reply write_download_file_command(Call& call);
Reply list_download_folder_files_command(Call& call);
Reply register_offline_download_command(Call& call);
Reply sync_offline_downloads_command(Call& call);
Reply get_offline_library_command(Call& call);
Reply read_local_file_for_upload_command(Call& call);
Reply start_file_drag_command(Call& call);

}  // namespace vossel::handlers
