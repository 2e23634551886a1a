#pragma once
// The few services the core needs from the machine it runs on. Each backend (the GTK shell, the
// headless runner, a macOS shell later) implements them in its own folder; the core only sees
// these interfaces, so it never includes a toolkit header.
//
// Every hook has a harmless default, so that a new backend compiles with only what it offers.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/window.h"

namespace vossel::platform {

enum class Folder {
  user_data,  // where applications keep per-user data; the app adds its bundle identifier
  home,
  downloads,
  documents,
  desktop,
  music,
  public_share,
  pictures,
  videos,
  config,     // where applications keep per-user settings
  cache,      // where applications keep per-user data they can make again
  state,      // where applications keep per-user state worth keeping, such as logs
  temporary,  // the folder for temporary files
};

// Standard folders of the user. A folder the platform cannot name is nullopt; nothing is
// checked for existence here.
class StandardFolders {
 public:
  virtual ~StandardFolders() = default;
  virtual std::optional<std::filesystem::path> lookup(Folder /*folder*/) const {
    return std::nullopt;
  }
  // Where this platform's volume manager mounts removable drives, beyond the places every
  // platform shares ("/media/", "/mnt/", "/Volumes/"): each entry starts a path text and ends in
  // a separator. A file below one counts as on an external volume.
  virtual std::span<const std::string_view> external_volume_prefixes() const { return {}; }
};

struct FolderPickRequest {
  std::string title;
  std::optional<std::filesystem::path> start_folder;
};

// The native folder dialog. Called from a thread of its own, never the main thread or a worker
// of the pool; blocks that thread until the user closes the dialog. nullopt means the user
// cancelled.
class FolderPicker {
 public:
  virtual ~FolderPicker() = default;
  virtual std::optional<std::filesystem::path> pick_folder(const FolderPickRequest& /*request*/) {
    return std::nullopt;
  }
};

// Runs jobs on the thread that owns the window system.
class MainThread {
 public:
  virtual ~MainThread() = default;
  virtual bool is_current() const { return true; }
  // Runs the job at once when called on the main thread, else queues it to the main loop. A job
  // that can never run is destroyed unrun; the error text says why it could not be delivered.
  virtual Result<void> run(std::function<void()> job) {
    job();
    return {};
  }
};

enum class DragOperation { copy };
enum class ReturnAnimation { on, off };

struct DragEnd {
  bool dropped = false;
  double x = 0;
  double y = 0;
};

struct DragRequest {
  std::vector<std::filesystem::path> files;
  std::span<const std::uint8_t> png_image;
  DragOperation operation = DragOperation::copy;
  ReturnAnimation return_animation = ReturnAnimation::on;
  std::function<void(const DragEnd&)> on_end;
};

// Drags file items out of a window. Main thread only; returns once the drag has begun.
class NativeDrag {
 public:
  virtual ~NativeDrag() = default;
  virtual Result<void> start(Window& /*window*/, DragRequest /*request*/) {
    return fail("Native drag is not available");
  }
};

// Tells the pages of every window about something that changed on the native side. Any thread:
// events from one thread reach the pages in the order they were emitted. `payload_json` is JSON
// text. A backend without pages drops them.
class PageEvents {
 public:
  virtual ~PageEvents() = default;
  virtual void emit(std::string /*event*/, std::string /*payload_json*/) {}
};

// The events hook of a backend that has no pages to tell.
inline PageEvents& no_page_events() {
  static PageEvents none;
  return none;
}

// The services one backend offers, borrowed by the application for its whole life.
struct Services {
  StandardFolders& folders;
  FolderPicker& folder_picker;
  MainThread& main_thread;
  NativeDrag& native_drag;
  PageEvents& page_events = no_page_events();
};

}  // namespace vossel::platform
