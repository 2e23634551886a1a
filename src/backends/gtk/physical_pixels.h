#pragma once

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

namespace vossel::gtk {

// Positions and sizes reach pages in physical pixels: GTK's logical pixels times the scale
// factor of the widget they belong to. Every figure a page gets, from the window queries, the
// webview queries, the window's events and the drop events alike, is then in one unit, which a
// page can compare with the monitors' figures whatever the scale.

inline int scale_of(GtkWidget* widget) {
  return gtk_widget_get_scale_factor(widget);
}

inline nlohmann::json physical_point(int x, int y, int scale) {
  return {{"x", x * scale}, {"y", y * scale}};
}

inline nlohmann::json physical_extent(int width, int height, int scale) {
  return {{"width", width * scale}, {"height", height * scale}};
}

}  // namespace vossel::gtk
