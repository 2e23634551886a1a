#pragma once
// Dragging one downloaded sample out of the window into another application.

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "commands/app.h"
#include "platform/platform.h"

namespace vossel {

// Main thread only: starts the native drag of the one file with the drag image, offering a copy.
// Returns once the drag has begun, or with the drag facility's error text.
Result<void> run_file_drag(App& app, Window& window, std::filesystem::path canonical_file);

// Command. Checks that the path names a sample file inside the download folder, then starts the
// drag on the main thread and waits for it to begin. Called on the main thread it never blocks;
// from any other thread it blocks until the main thread has run the drag.
Result<void> start_file_drag(App& app, Window& window, std::string_view path);

}  // namespace vossel
