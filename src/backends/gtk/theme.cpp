#include "backends/gtk/theme.h"

#include <string_view>

#include "backends/gtk/handles.h"

namespace vossel::gtk {

std::string theme_name(GtkWindow* window) {
  GtkSettings* settings = gtk_settings_get_for_screen(gtk_window_get_screen(window));
  gboolean prefer_dark = FALSE;
  OwnedString name;
  {
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name",
                 &theme, nullptr);
    name = OwnedString(theme);
  }
  // Dark variants of a theme are named "<theme>-dark" or "<theme>:dark" by convention.
  const std::string_view theme = name ? std::string_view(name.get()) : std::string_view();
  const bool dark_theme = theme.ends_with("-dark") || theme.ends_with(":dark") ||
                          theme.ends_with("-Dark") || theme.ends_with(":Dark");
  return prefer_dark || dark_theme ? "dark" : "light";
}

}  // namespace vossel::gtk
