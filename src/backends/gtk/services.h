#pragma once
// The GTK implementations of the core's platform services: the main-thread hand-off, the
// file and folder choosers, the native drag and the opener.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backends/gtk/handles.h"
#include "platform/page_services.h"
#include "platform/platform.h"

namespace vossel::gtk {

class GlibMainThread final : public platform::MainThread {
 public:
  GlibMainThread() : owner_(std::this_thread::get_id()) {}
  bool is_current() const override { return std::this_thread::get_id() == owner_; }
  Result<void> run(std::function<void()> job) override;

 private:
  std::thread::id owner_;
};

using platform::ChooserAction;
using platform::ChooserRequest;

// Main thread. Shows GTK's file chooser (the desktop's own through GtkFileChooserNative where
// there is one), modal for `parent` when it is not null, and returns at once. `answered` runs
// exactly once, on the main thread: with the chosen paths, or with none when the user cancelled
// or `parent` was destroyed first.
void show_file_chooser(GtkWindow* parent, ChooserRequest request,
                       std::function<void(std::vector<std::filesystem::path>)> answered);

// Shows GTK's folder chooser on the main thread while the calling worker waits for the answer.
class ChooserFolderPicker final : public platform::FolderPicker {
 public:
  explicit ChooserFolderPicker(GlibMainThread& main_thread) : main_thread_(main_thread) {}
  std::optional<std::filesystem::path> pick_folder(
      const platform::FolderPickRequest& request) override;
  void set_parent(GtkWindow* parent) { parent_ = parent; }

 private:
  GlibMainThread& main_thread_;
  GtkWindow* parent_ = nullptr;
};

// Drags one file out of a webview as a text/uri-list for copying, with a PNG drag image.
class UriListDrag final : public platform::NativeDrag {
 public:
  Result<void> start(Window& window, platform::DragRequest request) override;
};

// Opens URLs in the default application and reveals files in the file manager.
Result<void> open_url(const std::string& url);
Result<void> reveal_item(const std::string& path);

}  // namespace vossel::gtk
