#pragma once
// The GTK hooks behind the page operations (see platform/page_services.h): the calling window's
// control and queries, WebKit's inspector, GTK's message dialogs and file choosers, the opener,
// the main loop's end and the pages' event streams. Each hook only calls the toolkit; the
// registry has checked the call and its arguments before. Main thread only.

#include <gtk/gtk.h>

#include <string>

#include "backends/gtk/opened_links.h"
#include "backends/gtk/webview_window.h"
#include "backends/gtk/window_events.h"
#include "platform/page_services.h"

namespace vossel::gtk {

// How the main loop should end once an operation has asked it to.
struct ProcessExit {
  int status = 0;
  bool restart = false;
};

// "WebKitGTK <major.minor.micro>, GTK <major.minor.micro>", the versions of the libraries that
// run the app, as loaded (not as built against).
std::string shell_version();

// Every hook of the GTK backend, over the shell's windows, its exit and its event streams, all
// borrowed for the hooks' whole life.
class GtkPageHooks final : public platform::WindowControl,
                           public platform::DeveloperTools,
                           public platform::Dialogs,
                           public platform::Opener,
                           public platform::ProcessControl,
                           public platform::EventStreams {
 public:
  GtkPageHooks(const WindowList& windows, ProcessExit& exit, WindowEvents& events,
               OpenedLinks& links)
      : windows_(windows), exit_(exit), events_(events), links_(links) {}

  platform::PageServices services() {
    return platform::PageServices{*this, *this, *this, *this, *this, *this};
  }

  void act(Window& window, platform::WindowAction action) override;
  void set_style(Window& window, platform::WindowStyle style, config::Toggle toggle) override;
  void set_title(Window& window, const std::string& title) override;
  void set_size(Window& window, platform::Extent size) override;
  void set_position(Window& window, platform::Point position) override;
  void set_fullscreen(Window& window, config::Toggle toggle) override;
  bool flag(Window& window, platform::WindowFlag flag) override;
  platform::Point point(Window& window, platform::WindowPoint point) override;
  platform::Extent extent(Window& window, platform::WindowExtent extent) override;
  int scale_factor(Window& window) override;
  std::string title(Window& window) override;
  std::string theme(Window& window) override;
  std::optional<platform::Monitor> monitor(Window& window, platform::WindowMonitor which) override;
  std::vector<platform::Monitor> monitors(Window& window) override;
  std::vector<std::string> window_labels() override;

  bool allowed(Window& window) override;
  bool is_open(Window& window) override;
  void toggle(Window& window) override;

  void message(Window& window, platform::MessageRequest request,
               std::function<void(std::optional<std::size_t>)> answered) override;
  void choose(Window& window, platform::ChooserRequest request,
              std::function<void(std::vector<std::filesystem::path>)> answered) override;

  Result<void> open_url(const std::string& url) override;
  Result<void> reveal_item(const std::string& path) override;

  void exit(int status) override;
  void restart() override;

  Result<FileDescriptor> open(const std::string& label) override;
  void emit(const std::string& label, const std::string& event,
            const std::string& payload_json) override;
  void listening(const std::string& label, const std::string& event) override;

 private:
  const WindowList& windows_;
  ProcessExit& exit_;
  WindowEvents& events_;
  OpenedLinks& links_;
};

}  // namespace vossel::gtk
