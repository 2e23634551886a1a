#pragma once
// The path facility: the app's folders, and text operations on paths that touch no file.

#include "registry/call.h"

namespace vossel::handlers {

// The operations that take one path and give text or a flag back.
template <auto transform>
Reply one_path(Call& call) {
  auto path = call.args.operation_text("path");
  if (!path) return refuse(path.failure());
  return json_reply(transform(*path));
}

Reply path_resolve_directory(Call& call);
Reply path_resolve(Call& call);
Reply path_join(Call& call);
Reply path_basename(Call& call);

}  // namespace vossel::handlers
