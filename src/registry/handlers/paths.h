#pragma once
// The path facility: the app's folders, and text operations on paths that touch no file.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "registry/call.h"

namespace vossel::handlers {

// One of the folders the document names ("appData", "music", ...), resolved.
struct DirectoryArgs {
  std::filesystem::path folder;
};
Result<DirectoryArgs> decode_directory_args(Call& call);

// path.normalize, dirname, extname and is_absolute.
struct PathArgs {
  std::string path;
};
Result<PathArgs> decode_one_path(ArgsReader& args);

// path.resolve and path.join.
struct PathListArgs {
  std::vector<std::string> paths;
};
Result<PathListArgs> decode_path_list(ArgsReader& args);

struct BasenameArgs {
  std::string path;
  std::optional<std::string> ext;
};
Result<BasenameArgs> decode_basename_args(ArgsReader& args);

inline Reply path_reply(const std::string& value) {
  return text(value);
}
inline Reply path_reply(bool value) {
  return boolean(value);
}

// The operations that take one path and give text or a flag back.
template <auto transform>
Reply one_path(Call& call) {
  return answer(and_then(decode_one_path(call.args), [](PathArgs args) -> Result<Reply> {
    return path_reply(transform(args.path));
  }));
}

Reply path_resolve_directory(Call& call);
Reply path_resolve(Call& call);
Reply path_join(Call& call);
Reply path_basename(Call& call);

}  // namespace vossel::handlers
