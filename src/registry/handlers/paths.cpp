/*
 * Turns path arguments into text replies: each operation decodes its arguments, and a failure
 * there skips the work and becomes the reply. Joining and taking a base name work on the text
 * alone, while resolving also needs the process's working folder.
 */
#include "registry/handlers/paths.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "base/file_system.h"
#include "base/path_text.h"
#include "base/text.h"
#include "facilities/stores.h"

namespace vossel::handlers {

Result<PathArgs> decode_one_path(ArgsReader& args) {
  auto path = args.operation_text("path");
  if (!path) return path.failure();
  return PathArgs{std::move(*path)};
}

Result<PathListArgs> decode_path_list(ArgsReader& args) {
  auto paths = args.text_list("paths");
  if (!paths) return paths.failure();
  return PathListArgs{std::move(*paths)};
}

Result<BasenameArgs> decode_basename_args(ArgsReader& args) {
  auto path = args.operation_text("path");
  if (!path) return path.failure();
  auto ext = args.optional_text("ext");
  if (!ext) return ext.failure();
  return BasenameArgs{std::move(*path), std::move(*ext)};
}

// Takes the whole call, not just its arguments, because resolving a folder's name needs the app.
Result<DirectoryArgs> decode_directory_args(Call& call) {
  auto name = call.args.operation_text("directory");
  if (!name) return name.failure();
  auto folder = resolve_directory(call.app, *name);
  if (!folder) return folder.failure();
  return DirectoryArgs{std::move(*folder)};
}

Reply path_resolve_directory(Call& call) {
  return answer(and_then(decode_directory_args(call), [](DirectoryArgs args) -> Result<Reply> {
    // The name before :: is looked up among namespaces and types only, so the function text does
    // not hide the namespace text.
    return text(text::path_to_text(args.folder));
  }));
}

Reply path_resolve(Call& call) {
  return answer(and_then(decode_path_list(call.args), [](PathListArgs args) -> Result<Reply> {
    std::error_code error;
    // The error_code form reports a failure, such as a working folder that has been removed, as a
    // reply instead of an exception. The folder is read on each call, so a change of it is
    // followed.
    const auto working = std::filesystem::current_path(error);
    if (error) return fail(store_error(error.value()));
    return text(path_text::resolve(args.paths, text::path_to_text(working)));
  }));
}

Reply path_join(Call& call) {
  return answer(and_then(decode_path_list(call.args), [](PathListArgs args) -> Result<Reply> {
    return text(path_text::join(args.paths));
  }));
}

Reply path_basename(Call& call) {
  return answer(and_then(decode_basename_args(call.args), [](BasenameArgs args) -> Result<Reply> {
    return text(path_text::basename(args.path, args.ext));
  }));
}

}  // namespace vossel::handlers
