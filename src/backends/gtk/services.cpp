#include "backends/gtk/services.h"

#include "backends/gtk/webview_window.h"

#include <future>

namespace vossel::gtk {
namespace {

std::string error_message(const Error& error, const char* fallback) {
  return error && error->message != nullptr ? error->message : fallback;
}

}  // namespace

Result<void> GlibMainThread::run(std::function<void()> job) {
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

// One chooser on screen. It ends once, by the user's answer or by its window's destruction,
// whichever comes first; ending it answers the caller and frees it.
struct OpenChooser {
  Ref<GtkFileChooserNative> chooser;
  GtkWindow* parent = nullptr;
  gulong parent_destroyed = 0;
  std::function<void(std::vector<std::filesystem::path>)> answered;

  void end(std::vector<std::filesystem::path> chosen) {
    if (parent_destroyed != 0) g_signal_handler_disconnect(parent, parent_destroyed);
    // The chooser may outlive this record while GTK still holds it; it must not call back.
    g_signal_handlers_disconnect_by_data(chooser.get(), this);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser.get()));
    auto answer = std::move(answered);
    delete this;
    answer(std::move(chosen));
  }
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::vector<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = names; item != nullptr; item = item->next) {
      OwnedString name(static_cast<gchar*>(item->data));
      chosen.emplace_back(name.get());
    }
    g_slist_free(names);
  }
  static_cast<OpenChooser*>(data)->end(std::move(chosen));
}

// GTK's patterns compare case by case; "*.[wW][aA][vV]" finds "Kick.WAV" as well as "kick.wav".
std::string pattern_for(const std::string& ending) {
  if (ending == "*") return ending;
  std::string pattern = "*.";
  for (const char c : ending) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

bool is_folder(const std::filesystem::path& path) {
  return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR) != FALSE;
}

// Where the chooser opens, and the file it selects or suggests.
void place(GtkFileChooser* chooser, const ChooserRequest& request) {
  std::optional<std::filesystem::path> folder;
  std::filesystem::path file;
  if (request.default_path) {
    const std::filesystem::path& given = *request.default_path;
    if (given.is_absolute() && is_folder(given)) {
      folder = given;
    } else {
      if (given.is_absolute() && is_folder(given.parent_path())) folder = given.parent_path();
      file = given.filename();
    }
  }
  if (folder) {
    gtk_file_chooser_set_current_folder(chooser, folder->c_str());
  } else {
    // Without a folder of its own the dialog would open on its list of recent files, where a
    // typed name cannot be chosen; the user's Downloads folder (or home) is a better start.
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    const bool usable = downloads != nullptr && g_file_test(downloads, G_FILE_TEST_IS_DIR);
    gtk_file_chooser_set_current_folder(chooser, usable ? downloads : g_get_home_dir());
  }
  if (file.empty()) return;
  if (request.action == ChooserAction::save_file) {
    gtk_file_chooser_set_current_name(chooser, file.c_str());
  } else if (folder && g_file_test((*folder / file).c_str(), G_FILE_TEST_EXISTS)) {
    gtk_file_chooser_select_filename(chooser, (*folder / file).c_str());
  }
}

}  // namespace

void show_file_chooser(GtkWindow* parent, ChooserRequest request,
                       std::function<void(std::vector<std::filesystem::path>)> answered) {
  struct Mode {
    GtkFileChooserAction action;
    const char* accept;
  };
  const Mode mode = request.action == ChooserAction::save_file
                        ? Mode{GTK_FILE_CHOOSER_ACTION_SAVE, "_Save"}
                    : request.action == ChooserAction::select_folder
                        ? Mode{GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select"}
                        : Mode{GTK_FILE_CHOOSER_ACTION_OPEN, "_Open"};
  auto* chooser = gtk_file_chooser_native_new(request.title.c_str(), parent, mode.action,
                                              mode.accept, "_Cancel");
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  place(files, request);
  if (request.action != ChooserAction::save_file) {
    gtk_file_chooser_set_select_multiple(files, request.selection == platform::Selection::many);
  }
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  for (const platform::DialogFilter& entry : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();  // floating; the chooser takes it
    gtk_file_filter_set_name(filter, entry.name.c_str());
    for (const std::string& ending : entry.extensions) {
      gtk_file_filter_add_pattern(filter, pattern_for(ending).c_str());
    }
    gtk_file_chooser_add_filter(files, filter);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);

  auto* open =
      new OpenChooser{Ref<GtkFileChooserNative>::adopt(chooser), parent, 0, std::move(answered)};
  if (parent != nullptr) {
    // A chooser outliving its window would answer a page that is gone, or never answer at all
    // if GTK took it down with the window; it ends with the window instead, as cancelled.
    open->parent_destroyed = g_signal_connect_swapped(
        parent, "destroy", G_CALLBACK(+[](OpenChooser* self) { self->end({}); }), open);
  }
  g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), open);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

std::optional<std::filesystem::path> ChooserFolderPicker::pick_folder(
    const platform::FolderPickRequest& request) {
  auto answer = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
  auto chosen = answer->get_future();
  auto show = [this, request, answer] {
    ChooserRequest folder{ChooserAction::select_folder,
                          request.title,
                          request.start_folder,
                          {},
                          platform::Selection::one};
    show_file_chooser(parent_, std::move(folder),
                      [answer](std::vector<std::filesystem::path> paths) {
                        if (paths.empty()) {
                          answer->set_value(std::nullopt);
                        } else {
                          answer->set_value(std::move(paths.front()));
                        }
                      });
  };
  if (!main_thread_.run(std::move(show))) return std::nullopt;
  try {
    return chosen.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the main loop ended before the dialog could answer
  }
}

namespace {

// One drag under way. GTK allows one pointer drag at a time, so one record is enough; it ends
// with the drag.
struct DragState {
  Ref<GtkWidget> source;
  GdkDragContext* context = nullptr;
  std::string uri;
  std::function<void(const platform::DragEnd&)> on_end;
  gulong data_handler = 0;
  gulong end_handler = 0;
  gulong failed_handler = 0;
  bool dropped = true;
};

DragState* current_drag = nullptr;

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

Result<void> UriListDrag::start(Window& window, platform::DragRequest request) {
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
