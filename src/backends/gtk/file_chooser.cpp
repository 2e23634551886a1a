#include "backends/gtk/file_chooser.h"

#include <future>
#include <memory>
#include <string>
#include <utility>

#include "backends/gtk/handles.h"

namespace vossel::gtk {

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
    // The list and each of its names are the caller's.
    Ref<GSList> names(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)));
    for (GSList* item = names.get(); item != nullptr; item = item->next) {
      OwnedString name(static_cast<gchar*>(item->data));
      chosen.emplace_back(name.get());
    }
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

}  // namespace vossel::gtk
