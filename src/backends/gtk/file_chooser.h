#pragma once
// GTK's file chooser, for the page's file dialogs and for the folder picker of the commands.

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "backends/gtk/main_thread.h"
#include "platform/page_services.h"
#include "platform/platform.h"

namespace vossel::gtk {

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

}  // namespace vossel::gtk
