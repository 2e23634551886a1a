/*
 * Hands URLs to the desktop's default handler and shows files in their folder, asking the file
 * manager over D-Bus first and falling back to opening the parent folder through the same URL
 * launch.
 */
#include "backends/gtk/opener.h"

#include <gio/gio.h>

#include "backends/gtk/handles.h"

namespace vossel::gtk {

Result<void> open_url(const std::string& url) {
  Error error;
  const gboolean opened = g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out());
  if (!opened) return fail(error_message(error, "The URL could not be opened"));
  return {};
}

Result<void> reveal_item(const std::string& path) {
  Error error;
  // The conversion needs an absolute path; a relative one fails here.
  OwnedString uri(g_filename_to_uri(path.c_str(), nullptr, error.out()));
  if (!uri) return fail(error_message(error, "The path cannot be revealed"));
  // The file manager's D-Bus interface selects the item in its folder; without one, the
  // folder itself is opened.
  Ref<GDBusConnection> bus =
      Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (bus) {
    const gchar* items[] = {uri.get(), nullptr};
    Ref<GVariant> reply = Ref<GVariant>::adopt(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    // Any reply counts as success; an error, or no answer within 2000 ms, leaves it null and falls
    // through to the folder.
    if (reply) return {};
  }
  // For /tmp/a.txt this gives /tmp, which opens without the file selected.
  OwnedString parent(g_path_get_dirname(path.c_str()));
  OwnedString parent_uri(g_filename_to_uri(parent.get(), nullptr, nullptr));
  if (!parent_uri) return fail("The path cannot be revealed");
  return open_url(parent_uri.get());
}

}  // namespace vossel::gtk
