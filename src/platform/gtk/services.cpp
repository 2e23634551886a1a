/*
 * Does the desktop work that the core asks of GTK: it hands jobs to the main loop, shows a folder
 * dialog, drags a file out of a webview, and opens URLs or reveals files. The dialog belongs to
 * the main thread, so pick_folder queues it through MainThread::run and waits on a future that
 * on_pick_response fills. A drag lives in a heap record shared by its three signal handlers, with
 * current_drag pointing at it until finish_drag deletes it. reveal_item falls back on open_url.
 */
#include "platform/gtk/services.h"

#include "platform/gtk/window.h"

#include <future>

namespace vossel::gtk {
namespace {

std::string error_message(const Error& error, const char* fallback) {
  return error && error->message != nullptr ? error->message : fallback;
}

}  // namespace

// On the main thread the job runs before this returns; from another thread it is only queued, so
// success there means accepted, not finished. A caller that needs the outcome must wait for it by
// its own means, as pick_folder does with a future.
Result<void> MainThread::run(std::function<void()> job) {
  if (is_current()) {
    job();
    return {};
  }
  // The job travels to the main loop on the heap; the loop's destroy callback frees it whether
  // or not it ran, so a job dropped at shut-down still releases what it owns.
  auto* queued = new std::function<void()>(std::move(job));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      queued, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return {};
}

namespace {

// What a dialog on screen needs until it is answered. The chooser reference is held here because
// GTK does not keep a native dialog alive by itself.
struct PickState {
  std::promise<std::optional<std::filesystem::path>> answer;
  Ref<GtkFileChooserNative> chooser;
};

// Takes the record over from the signal, so the promise and the chooser's reference are released
// on return. Cancelling or closing leaves chosen empty, and so does an accepted choice without a
// local filename; the waiting worker is woken either way.
void on_pick_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PickState> state(static_cast<PickState*>(data));
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    OwnedString filename(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (filename) chosen = std::filesystem::path(filename.get());
  }
  state->answer.set_value(std::move(chosen));
}

}  // namespace

std::optional<std::filesystem::path> FolderPicker::pick_folder(
    const platform::FolderPickRequest& request) {
  auto state = std::make_unique<PickState>();
  auto answer = state->answer.get_future();
  // A std::function must be copyable and a promise is not, so the record is passed as a
  // shared_ptr. parent_ is read when the job runs, on the main thread.
  auto show = [this, request, state = std::shared_ptr<PickState>(std::move(state))]() mutable {
    auto* chooser =
        gtk_file_chooser_native_new(request.title.c_str(), parent_,
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
    if (request.start_folder) {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), request.start_folder->c_str());
    } else {
      // Without a folder of its own the dialog would open on its list of recent files, where a
      // typed folder cannot be chosen; the user's Downloads folder (or home) is a better start.
      const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
      const bool usable = downloads != nullptr && g_file_test(downloads, G_FILE_TEST_IS_DIR);
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser),
                                          usable ? downloads : g_get_home_dir());
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // The promise moves into a record that lives as long as the dialog, since the job is freed
    // soon after it returns. The future taken earlier stays tied to the promise through the move.
    auto* pick = new PickState{std::move(state->answer), Ref<GtkFileChooserNative>::adopt(chooser)};
    g_signal_connect(chooser, "response", G_CALLBACK(on_pick_response), pick);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  };
  if (!main_thread_.run(std::move(show))) return std::nullopt;
  try {
    // Blocks until the user answers, so this must run on a worker: on the main thread the wait
    // would stop the loop that delivers the response.
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the main loop ended before the dialog could answer
  }
}

namespace {

// One drag under way. GTK allows one pointer drag at a time, so one record is enough; it ends
// with the drag.
struct DragState {
  Ref<GtkWidget> source;
  // Null until GTK has returned the context; the handlers compare against it to tell this drag
  // from the page's own.
  GdkDragContext* context = nullptr;
  std::string uri;
  std::function<void(const platform::DragEnd&)> on_end;
  gulong data_handler = 0;
  gulong end_handler = 0;
  gulong failed_handler = 0;
  // Starts as true and is cleared by on_drag_failed, which GTK calls before drag-end.
  bool dropped = true;
};

DragState* current_drag = nullptr;

// The handlers must go before the record does, as they carry a bare pointer to it. The source
// reference in the record keeps the widget valid for this even when its window is gone.
void finish_drag(DragState* state) {
  g_signal_handler_disconnect(state->source.get(), state->data_handler);
  g_signal_handler_disconnect(state->source.get(), state->end_handler);
  g_signal_handler_disconnect(state->source.get(), state->failed_handler);
  if (current_drag == state) current_drag = nullptr;
  delete state;
}

void on_drag_data_get(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data, guint,
                      guint, gpointer user_data) {
  auto* state = static_cast<DragState*>(user_data);
  if (context != state->context) return;  // one of the page's own drags
  gchar* uris[] = {state->uri.data(), nullptr};
  gtk_selection_data_set_uris(data, uris);
  // The webview would otherwise answer with its own idea of the dragged content.
  g_signal_stop_emission_by_name(widget, "drag-data-get");
}

gboolean on_drag_failed(GtkWidget*, GdkDragContext* context, GtkDragResult, gpointer user_data) {
  auto* state = static_cast<DragState*>(user_data);
  if (context == state->context) state->dropped = false;
  return FALSE;  // FALSE keeps GTK's slide-back animation
}

void on_drag_end(GtkWidget* widget, GdkDragContext* context, gpointer user_data) {
  auto* state = static_cast<DragState*>(user_data);
  if (context != state->context) return;
  g_signal_stop_emission_by_name(widget, "drag-end");
  platform::DragEnd end{state->dropped, 0, 0};
  GdkDevice* pointer = gdk_drag_context_get_device(context);
  if (pointer != nullptr) {
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    end.x = x;
    end.y = y;
  }
  if (state->on_end) state->on_end(end);
  finish_drag(state);
}

// Decodes a whole PNG held in memory; bytes that fail to decode give an empty reference, and the
// drag then goes on without a picture of its own. The loader owns the pixbuf, hence retain rather
// than adopt.
Ref<GdkPixbuf> pixbuf_from_png(std::span<const std::uint8_t> png) {
  Ref<GdkPixbufLoader> loader =
      Ref<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return {};
  const bool written = gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) &&
                       gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!written) return {};
  return Ref<GdkPixbuf>::retain(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

}  // namespace

Result<void> NativeDrag::start(Window& window, platform::DragRequest request) {
  auto* webview_window = dynamic_cast<WebviewWindow*>(&window);
  if (webview_window == nullptr) return fail("the window has no webview to drag from");
  if (request.files.size() != 1) return fail("exactly one file can be dragged");
  Error error;
  GError* raw_error = nullptr;
  OwnedString uri(g_filename_to_uri(request.files.front().c_str(), nullptr, &raw_error));
  error.reset(raw_error);
  if (!uri) return fail(error_message(error, "the file's path cannot be made a URI"));

  if (current_drag != nullptr) finish_drag(current_drag);
  GtkWidget* source = GTK_WIDGET(webview_window->webview());
  auto* state =
      new DragState{Ref<GtkWidget>::retain(source), nullptr, uri.get(), std::move(request.on_end)};
  state->data_handler =
      g_signal_connect(source, "drag-data-get", G_CALLBACK(on_drag_data_get), state);
  state->end_handler = g_signal_connect(source, "drag-end", G_CALLBACK(on_drag_end), state);
  state->failed_handler =
      g_signal_connect(source, "drag-failed", G_CALLBACK(on_drag_failed), state);

  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  // Only copying is offered: the sample stays in the download folder.
  GdkDragContext* context =
      gtk_drag_begin_with_coordinates(source, targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
  gtk_target_list_unref(targets);
  if (context == nullptr) {
    finish_drag(state);
    return fail("The drag could not be started");
  }
  state->context = context;
  current_drag = state;
  if (auto image = pixbuf_from_png(request.png_image)) {
    gtk_drag_set_icon_pixbuf(context, image.get(), gdk_pixbuf_get_width(image.get()) / 2,
                             gdk_pixbuf_get_height(image.get()) / 2);
  }
  return {};
}

Result<void> open_url(const std::string& url) {
  GError* raw_error = nullptr;
  const gboolean opened = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw_error);
  Error error(raw_error);
  if (!opened) return fail(error_message(error, "The URL could not be opened"));
  return {};
}

// Needs an absolute path, as GLib makes no file URI of a relative one. For /tmp/a/b.wav the file
// manager is asked to select that file; if this fails, /tmp/a is opened.
Result<void> reveal_item(const std::string& path) {
  GError* raw_error = nullptr;
  OwnedString uri(g_filename_to_uri(path.c_str(), nullptr, &raw_error));
  Error error(raw_error);
  if (!uri) return fail(error_message(error, "The path cannot be revealed"));
  // The file manager's D-Bus interface selects the item in its folder; without one, the
  // folder itself is opened.
  Ref<GDBusConnection> bus =
      Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (bus) {
    const gchar* items[] = {uri.get(), nullptr};
    // The limit of 2000 ms bounds how long this blocks the caller. The call takes over the
    // floating parameters, but the reply has to be released here; a null one, as after a timeout,
    // leads to the fallback.
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return {};
    }
  }
  OwnedString parent(g_path_get_dirname(path.c_str()));
  OwnedString parent_uri(g_filename_to_uri(parent.get(), nullptr, nullptr));
  if (!parent_uri) return fail("The path cannot be revealed");
  return open_url(parent_uri.get());
}

}  // namespace vossel::gtk
