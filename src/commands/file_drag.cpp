#include "commands/file_drag.h"

#include <sys/stat.h>

#include <future>
#include <memory>
#include <string>
#include <utility>

#include "base/file_system.h"
#include "base/text.h"
#include "commands/download_folder.h"
#include "commands/file_types.h"
#include "embedded/vossel_drag_image_png.h"

namespace vossel {

Result<void> run_file_drag(App& app, Window& window, std::filesystem::path canonical_file) {
  platform::DragRequest request{
      {std::move(canonical_file)},
      embedded::vossel_drag_image_png(),
      platform::DragOperation::copy,
      platform::ReturnAnimation::on,
      // Where the file lands is the receiving application's business; nothing here waits for it.
      [](const platform::DragEnd&) {},
  };
  return app.native_drag().start(window, std::move(request));
}

namespace {

// The canonical path of a file the page may drag: a regular file inside the download folder,
// of a type a sample may have.
Result<std::filesystem::path> draggable_file(App& app, std::string_view path) {
  auto folder = get_download_folder_sync(app);
  if (!folder) return folder.failure();

  const std::string_view trimmed = text::trim(path);
  if (trimmed.empty()) return fail("Empty path");
  // The system would see only the part before a NUL, which names a different file.
  if (fs::holds_nul(trimmed)) return fail("Invalid path");
  auto file = fs::canonicalize(std::filesystem::path(trimmed));
  if (!file) return fail("File not found");
  auto canonical_folder = fs::canonicalize(std::filesystem::path(*folder));
  if (!canonical_folder) return canonical_folder.failure();
  if (!fs::is_inside(*file, *canonical_folder)) return fail("File is outside the download folder");

  struct stat status {};
  if (::stat(file->c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return fail("Not a file");
  const std::string last_component = file->filename().native();
  const std::string name = text::is_valid_utf8(last_component) ? last_component : std::string();
  const std::string lowered = text::to_lower(name);
  if (!has_allowed_extension(lowered)) return fail("File type not allowed");
  return std::move(*file);
}

}  // namespace

Result<void> start_file_drag(App& app, Window& window, std::string_view path) {
  auto file = draggable_file(app, path);
  if (!file) return file.failure();

  // The job holds the only promise. If the main loop drops the job without running it, the
  // promise is destroyed unfulfilled and the wait below ends instead of hanging.
  auto sender = std::make_shared<std::promise<Result<void>>>();
  std::future<Result<void>> receiver = sender->get_future();
  auto job = [&app, &window, canonical_file = std::move(*file),
              sender = std::move(sender)]() mutable {
    auto started = run_file_drag(app, window, std::move(canonical_file));
    // Only a second run of a copied job could find the promise already kept; the first result
    // has been delivered then, so this one is dropped.
    try {
      sender->set_value(std::move(started));
    } catch (const std::future_error&) {
    }
  };
  if (auto handed = app.main_thread().run(std::move(job)); !handed) return handed.failure();

  try {
    return receiver.get();
  } catch (const std::future_error&) {
    return fail("Drag operation failed");
  }
}

}  // namespace vossel
