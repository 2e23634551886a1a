#pragma once
// What the page operations ask of the window system, without naming a toolkit: the calling
// window's control and queries, the developer tools, the dialogs, the opener, the process's way
// out and the pages' event streams. The registry's handlers check their arguments once and call
// these hooks; the GTK backend implements them on its windows, the headless backend records what
// it was asked, so that the operations are tested without a window.
//
// Every hook has a harmless default, so that a new backend compiles with only what it offers.
// Positions and sizes are physical pixels. Main thread only, except where a hook says otherwise.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_descriptor.h"
#include "base/result.h"
#include "base/window.h"
#include "config/app_context.h"

namespace vossel::platform {

struct Point {
  int x = 0;
  int y = 0;
};

struct Extent {
  int width = 0;
  int height = 0;
};

struct Monitor {
  std::string name;
  Point position;
  Extent size;
  int scale_factor = 1;
};

enum class WindowAction { start_dragging, minimize, maximize, unmaximize, toggle_maximize, close };
enum class WindowFlag { maximized, minimized, fullscreen, focused, decorated, resizable, visible };
enum class WindowPoint { inner_position, outer_position, cursor, webview_position };
enum class WindowExtent { inner_size, outer_size, webview_size };
enum class WindowMonitor { current, primary };
enum class WindowStyle { decorations, shadow };

// The calling window, acted on and asked about.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void act(Window& /*window*/, WindowAction /*action*/) {}
  // The page asked for the change; a backend that cannot make it has nothing to report.
  virtual void set_style(Window& /*window*/, WindowStyle /*style*/, config::Toggle /*toggle*/) {}
  // The registry has checked the title's length and characters.
  virtual void set_title(Window& /*window*/, const std::string& /*title*/) {}
  // The size of the window's content, as `extent(inner_size)` reports it; the window system
  // keeps it at least the window's minimum size.
  virtual void set_size(Window& /*window*/, Extent /*size*/) {}
  // The top-left corner of the window with its frame, as `point(outer_position)` reports it.
  virtual void set_position(Window& /*window*/, Point /*position*/) {}
  virtual void set_fullscreen(Window& /*window*/, config::Toggle /*toggle*/) {}
  virtual bool flag(Window& /*window*/, WindowFlag /*flag*/) { return false; }
  virtual Point point(Window& /*window*/, WindowPoint /*point*/) { return {}; }
  virtual Extent extent(Window& /*window*/, WindowExtent /*extent*/) { return {}; }
  virtual int scale_factor(Window& /*window*/) { return 1; }
  virtual std::string title(Window& /*window*/) { return ""; }
  // "dark" or "light".
  virtual std::string theme(Window& /*window*/) { return "light"; }
  virtual std::optional<Monitor> monitor(Window& /*window*/, WindowMonitor /*which*/) {
    return std::nullopt;
  }
  virtual std::vector<Monitor> monitors(Window& /*window*/) { return {}; }
  // The labels of the open windows, in the order they were opened.
  virtual std::vector<std::string> window_labels() { return {}; }
};

// WebKit's inspector for the calling window's webview.
class DeveloperTools {
 public:
  virtual ~DeveloperTools() = default;
  virtual bool allowed(Window& /*window*/) { return false; }
  virtual bool is_open(Window& /*window*/) { return false; }
  // Opens the tools when they are closed and closes them when they are open.
  virtual void toggle(Window& /*window*/) {}
};

enum class DialogKind { info, warning, error };

// One message dialog: its text, its title, its kind and its buttons, left to right; the last one
// is the default, which Return chooses.
struct MessageRequest {
  std::string message;
  std::string title;
  DialogKind kind = DialogKind::info;
  std::vector<std::string> buttons;
};

// One entry of a chooser's file-type list: a name and the endings it shows, without the dot
// ("wav"); the single ending "*" shows every file.
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

enum class ChooserAction { open_file, select_folder, save_file };
enum class Selection { one, many };

// What one file chooser shows. `default_path` is a folder to start in, a file to start beside
// (selected when opening, its name suggested when saving), or, when saving, a bare name to
// suggest; without it the chooser starts in the user's Downloads folder (or home).
struct ChooserRequest {
  ChooserAction action = ChooserAction::open_file;
  std::string title;
  std::optional<std::filesystem::path> default_path;
  std::vector<DialogFilter> filters;
  Selection selection = Selection::one;
};

// Dialogs modal for the calling window. Each returns at once and answers exactly once, on the
// main thread, when the user responds, or as dismissed when the window goes away first.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // `answered` gets the index of the button chosen, or nullopt when the dialog was dismissed.
  virtual void message(Window& /*window*/, MessageRequest /*request*/,
                       std::function<void(std::optional<std::size_t>)> answered) {
    answered(std::nullopt);
  }
  // `answered` gets the chosen paths, or none when the user cancelled.
  virtual void choose(Window& /*window*/, ChooserRequest /*request*/,
                      std::function<void(std::vector<std::filesystem::path>)> answered) {
    answered({});
  }
};

// Hands addresses and files to the user's other applications.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual Result<void> open_url(const std::string& /*url*/) {
    return fail("Opening addresses is not available");
  }
  virtual Result<void> reveal_item(const std::string& /*path*/) {
    return fail("Revealing files is not available");
  }
};

// Ends the main loop; the process then ends with the status, or starts again.
class ProcessControl {
 public:
  virtual ~ProcessControl() = default;
  virtual void exit(int /*status*/) {}
  virtual void restart() {}
};

// The longest payload of one event, in bytes of its JSON text: a line must fit a stream's buffer
// in one send, so a larger payload belongs in a command.
inline constexpr std::size_t kMaxEventPayload = 64 * 1024;

// The pages' event streams: one stream per listening page, each line one event.
class EventStreams {
 public:
  virtual ~EventStreams() = default;
  // A new stream for a page of the window `label`: the read end, to become the reply's body.
  virtual Result<FileDescriptor> open(const std::string& /*label*/) {
    return fail("Event streams are not available");
  }
  // Writes the event to every stream of the window `label`, or of every window when `label` is
  // empty. `payload_json` is the payload's JSON text.
  virtual void emit(const std::string& /*label*/, const std::string& /*event*/,
                    const std::string& /*payload_json*/) {}
  // A page of the window `label` listens for the shell's event `event` on its open stream, so
  // that events the shell keeps until someone can hear them may go to it now.
  virtual void listening(const std::string& /*label*/, const std::string& /*event*/) {}
};

// What a backend reports of one download that it makes for the core, on the main thread, in this
// order: `redirect` before each redirect is followed; `response` once, when the answer's headers
// are in and before any byte is written; `received` as bytes arrive, with the running total;
// `ended` exactly once, last. A failure from `redirect`, `response` or `received` cancels the
// download, and `ended` then reports that failure.
class AppDownloadWatcher {
 public:
  virtual ~AppDownloadWatcher() = default;
  // The answer redirects to `next_url`, which has not been asked yet.
  virtual Result<void> redirect(std::string_view next_url) = 0;
  // `final_url` is the address that answered after every redirect; `status` its HTTP status;
  // `length` the length it announced, or nullopt when it announced none.
  virtual Result<void> response(std::string_view final_url, int status,
                                std::optional<std::uint64_t> length) = 0;
  // Once `response` has passed: the most bytes the body may bring before `received` fails, so
  // that a backend never writes past it while its report is on the way.
  virtual std::uint64_t byte_bound() const = 0;
  virtual Result<void> received(std::uint64_t total) = 0;
  // Success once the whole body lies in the destination that `start` was given.
  virtual void ended(Result<void> outcome) = 0;
};

// Files that the app fetches for a page through the calling window's own network session, so
// that the web app's sign-in cookies go with the request. The core has checked the address and
// chosen the destination; the backend only fetches.
class AppDownloads {
 public:
  virtual ~AppDownloads() = default;
  // Starts fetching `url` into `destination`, a file that does not exist yet; `id` names the
  // download for cancel. The watcher is held until its `ended` has been called.
  virtual Result<void> start(Window& /*window*/, std::uint64_t /*id*/, const std::string& /*url*/,
                             const std::filesystem::path& /*destination*/,
                             std::shared_ptr<AppDownloadWatcher> /*watcher*/) {
    return fail("The app cannot download files here");
  }
  // Cancels the download `id` of the window; its watcher's `ended` then reports `reason`.
  // False when the window has no download of that id under way.
  virtual bool cancel(Window& /*window*/, std::uint64_t /*id*/, std::string /*reason*/) {
    return false;
  }
};

// The backend without downloads of its own.
inline AppDownloads& no_app_downloads() {
  static AppDownloads none;
  return none;
}

// Facts about the running app that a page may ask for; fixed for the whole run.
struct AppDescription {
  std::string name;
  std::string version;
  std::string identifier;
  // How the app was installed ("deb", "archive"), or nullopt when it runs from elsewhere.
  std::optional<std::string> bundle_type;
  // The versions of the libraries that run the app, as loaded.
  std::string shell_version;
};

// The window system's side of the page operations, borrowed for the registry's whole life.
struct PageServices {
  WindowControl& windows;
  DeveloperTools& developer_tools;
  Dialogs& dialogs;
  Opener& opener;
  ProcessControl& process;
  EventStreams& events;
  // Never null; a backend that fetches files sets its own.
  AppDownloads* downloads = &no_app_downloads();
};

// The hooks of a backend that has no windows: every one keeps its default.
inline PageServices no_page_services() {
  static WindowControl windows;
  static DeveloperTools developer_tools;
  static Dialogs dialogs;
  static Opener opener;
  static ProcessControl process;
  static EventStreams events;
  return PageServices{windows, developer_tools, dialogs, opener, process, events};
}

}  // namespace vossel::platform
