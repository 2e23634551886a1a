#include "registry/handlers/paths.h"

#include <filesystem>
#include <system_error>

#include "base/file_system.h"
#include "base/path_text.h"
#include "base/text.h"
#include "facilities/stores.h"

namespace vossel::handlers {

Reply path_resolve_directory(Call& call) {
  auto name = call.args.operation_text("directory");
  if (!name) return refuse(name.failure());
  auto folder = resolve_directory(call.app, *name);
  if (!folder) return refuse(folder.failure());
  return json_reply(text::path_to_text(*folder));
}

Reply path_resolve(Call& call) {
  auto parts = call.args.text_list("paths");
  if (!parts) return refuse(parts.failure());
  std::error_code error;
  const auto working = std::filesystem::current_path(error);
  if (error) return Reply::message(store_error(error.value()));
  return json_reply(path_text::resolve(*parts, text::path_to_text(working)));
}

Reply path_join(Call& call) {
  auto parts = call.args.text_list("paths");
  if (!parts) return refuse(parts.failure());
  return json_reply(path_text::join(*parts));
}

Reply path_basename(Call& call) {
  auto path = call.args.operation_text("path");
  if (!path) return refuse(path.failure());
  auto suffix = call.args.optional_text("ext");
  if (!suffix) return refuse(suffix.failure());
  return json_reply(path_text::basename(*path, *suffix));
}

}  // namespace vossel::handlers
