#pragma once
// The GTK implementations of the core's platform services: the main-thread hand-off, the
// folder dialog, the native drag and the opener.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <thread>

#include "platform/gtk/handles.h"
#include "platform/platform.h"

namespace vossel::gtk {

class MainThread final : public platform::MainThread {
 public:
  MainThread() : owner_(std::this_thread::get_id()) {}
  bool is_current() const override { return std::this_thread::get_id() == owner_; }
  Result<void> run(std::function<void()> job) override;

 private:
  std::thread::id owner_;
};

// Shows GTK's folder chooser on the main thread while the calling worker waits for the answer.
class FolderPicker final : public platform::FolderPicker {
 public:
  explicit FolderPicker(MainThread& main_thread) : main_thread_(main_thread) {}
  std::optional<std::filesystem::path> pick_folder(
      const platform::FolderPickRequest& request) override;
  void set_parent(GtkWindow* parent) { parent_ = parent; }

 private:
  MainThread& main_thread_;
  GtkWindow* parent_ = nullptr;
};

// Drags one file out of a webview as a text/uri-list for copying, with a PNG drag image.
class NativeDrag final : public platform::NativeDrag {
 public:
  Result<void> start(Window& window, platform::DragRequest request) override;
};

// Opens URLs in the default application and reveals files in the file manager.
Result<void> open_url(const std::string& url);
Result<void> reveal_item(const std::string& path);

}  // namespace vossel::gtk
