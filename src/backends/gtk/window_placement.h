#pragma once
// The window's placement across runs, on GTK: the saved placement applied before the window is
// first shown, and the window's frame followed while it is neither maximized, full screen, tiled
// nor minimized, so that what is saved is the frame the window returns to when restored. The
// rules (what a file may hold, where a placement may open) are the core's, in
// commands/window_state.h; this file only reads the monitors and the window, and applies. Main
// thread only.

#include <gtk/gtk.h>

#include <filesystem>

#include "config/app_context.h"

namespace vossel::gtk {

// Opens `window`, not yet shown, where the placement saved in `data_dir` puts it on the monitors
// there are now (in its default place when there is none, or none fits), and keeps its placement
// from then on: written into `data_dir` when the window is destroyed or save_placement() is
// called, whichever comes first.
void keep_placement(GtkWindow* window, const config::WindowConfig& config,
                    std::filesystem::path data_dir);

// Writes the placement of a window that keep_placement() keeps, now: for a main loop that ended
// with the window still open. Does nothing for any other window, or once written.
void save_placement(GtkWindow* window);

}  // namespace vossel::gtk
