#pragma once
// The window's theme as pages see it: "dark" or "light".

#include <gtk/gtk.h>

#include <string>

namespace vossel::gtk {

// "dark" when GTK is asked for a dark variant or its theme is one, else "light".
std::string theme_name(GtkWindow* window);

}  // namespace vossel::gtk
