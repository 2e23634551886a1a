#include "platform/gtk/dialog_operations.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_scan.h"
#include "base/text.h"
#include "lib/dialog_args.h"
#include "platform/gtk/services.h"

namespace vossel::gtk {
namespace {

// A dialog's answer as the page receives it: a path becomes text even when it is not valid
// UTF-8, with U+FFFD in place of what cannot be shown.
std::string path_json(const std::filesystem::path& path) {
  return nlohmann::json(text::path_to_text(path)).dump();
}

struct KindLook {
  GtkMessageType type;
  const char* icon;
};

KindLook look_of(DialogKind kind) {
  switch (kind) {
    case DialogKind::warning:
      return {GTK_MESSAGE_WARNING, "dialog-warning"};
    case DialogKind::error:
      return {GTK_MESSAGE_ERROR, "dialog-error"};
    case DialogKind::info:
      break;
  }
  return {GTK_MESSAGE_INFO, "dialog-information"};
}

// GTK 3's message dialogs tell their kind only to assistive technology and the theme, which
// shows nothing by default; the kind's icon beside the text lets the user see it too. The image
// slot is deprecated in favour of a text-only look, yet it is GTK 3's one place for an icon.
void show_kind_icon(GtkMessageDialog* dialog, const char* icon) {
  GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_message_dialog_set_image(dialog, image);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_show(image);
}

// GTK reads one underscore in a button's label as the mark of its access key; the page's label
// is shown as written.
std::string literal_label(const std::string& label) {
  std::string escaped;
  for (const char c : label) {
    if (c == '_') escaped += '_';
    escaped += c;
  }
  return escaped;
}

// One message dialog on screen. The dialog is destroyed whether the user answered (the answer
// then already went out), pressed Escape, or the window it belongs to went away first; the call
// is answered by then, and GTK frees the record with the dialog's handlers.
struct OpenMessage {
  MessageDialogArgs args;
  Responder responder;

  void answer(std::optional<std::size_t> button) {
    if (args.affirmative) {
      responder.reply(Reply::value(button == args.affirmative ? "true" : "false"));
    } else if (button) {
      responder.reply(Reply::value(nlohmann::json(args.buttons[*button]).dump()));
    } else {
      responder.reply(Reply::value("null"));
    }
  }
};

void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* open = static_cast<OpenMessage*>(data);
  // Buttons answer with their index; Escape and the window manager's close with a negative id.
  if (response >= 0 && static_cast<std::size_t>(response) < open->args.buttons.size()) {
    open->answer(static_cast<std::size_t>(response));
  } else {
    open->answer(std::nullopt);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_message_destroyed(GtkWidget*, gpointer data) {
  // Nothing goes out when the user already answered.
  static_cast<OpenMessage*>(data)->answer(std::nullopt);
}

void show_message(MessageForm form, const nlohmann::json& args, WebviewWindow& caller,
                  Responder responder) {
  auto decoded = decode_message_args(args, form);
  if (!decoded) {
    responder.reply(Reply::message(decoded.error()));
    return;
  }
  GtkWindow* parent = caller.gtk_window();
  const KindLook look = look_of(decoded->kind);
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      look.type, GTK_BUTTONS_NONE, "%s", decoded->message.c_str());
  show_kind_icon(GTK_MESSAGE_DIALOG(dialog), look.icon);
  const char* window_title = gtk_window_get_title(parent);
  const std::string title = decoded->title.value_or(window_title == nullptr ? "" : window_title);
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  const auto& buttons = decoded->buttons;
  for (std::size_t index = 0; index < buttons.size(); ++index) {
    gtk_dialog_add_button(GTK_DIALOG(dialog), literal_label(buttons[index]).c_str(),
                          static_cast<gint>(index));
  }
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<gint>(buttons.size() - 1));

  auto* open = new OpenMessage{std::move(*decoded), std::move(responder)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), open);
  g_signal_connect_data(
      dialog, "destroy", G_CALLBACK(on_message_destroyed), open,
      [](gpointer data, GClosure*) { delete static_cast<OpenMessage*>(data); }, GConnectFlags{});
  gtk_window_present(GTK_WINDOW(dialog));
}

void message(const nlohmann::json& args, WebviewWindow& caller, Responder responder) {
  show_message(MessageForm::message, args, caller, std::move(responder));
}

void ask(const nlohmann::json& args, WebviewWindow& caller, Responder responder) {
  show_message(MessageForm::ask, args, caller, std::move(responder));
}

void confirm(const nlohmann::json& args, WebviewWindow& caller, Responder responder) {
  show_message(MessageForm::confirm, args, caller, std::move(responder));
}

// A std::function must be copyable and a responder cannot be copied, so the chooser's callback
// shares it.
std::function<void(std::vector<std::filesystem::path>)> answer_with(
    Responder responder, std::string (*reply)(const std::vector<std::filesystem::path>&)) {
  auto shared = std::make_shared<Responder>(std::move(responder));
  return [shared, reply](std::vector<std::filesystem::path> chosen) {
    shared->reply(Reply::value(reply(chosen)));
  };
}

std::string one_path(const std::vector<std::filesystem::path>& chosen) {
  return chosen.empty() ? "null" : path_json(chosen.front());
}

std::string many_paths(const std::vector<std::filesystem::path>& chosen) {
  if (chosen.empty()) return "null";
  std::string list = "[";
  for (const auto& path : chosen) {
    if (list.size() > 1) list += ',';
    list += path_json(path);
  }
  return list + "]";
}

void open_files(const nlohmann::json& args, WebviewWindow& caller, Responder responder) {
  auto decoded = decode_open_args(args);
  if (!decoded) {
    responder.reply(Reply::message(decoded.error()));
    return;
  }
  const bool folders = decoded->target == OpenTarget::folders;
  const bool many = decoded->selection == Selection::many;
  ChooserRequest request;
  request.action = folders ? ChooserAction::select_folder : ChooserAction::open_file;
  request.title = decoded->title.value_or(folders ? (many ? "Open Folders" : "Open Folder")
                                                  : (many ? "Open Files" : "Open File"));
  if (decoded->default_path) request.default_path = *decoded->default_path;
  request.filters = std::move(decoded->filters);
  request.selection = decoded->selection;
  show_file_chooser(caller.gtk_window(), std::move(request),
                    answer_with(std::move(responder), many ? many_paths : one_path));
}

void save_file(const nlohmann::json& args, WebviewWindow& caller, Responder responder) {
  auto decoded = decode_save_args(args);
  if (!decoded) {
    responder.reply(Reply::message(decoded.error()));
    return;
  }
  ChooserRequest request;
  request.action = ChooserAction::save_file;
  request.title = decoded->title.value_or("Save File");
  if (decoded->default_path) request.default_path = *decoded->default_path;
  request.filters = std::move(decoded->filters);
  show_file_chooser(caller.gtk_window(), std::move(request),
                    answer_with(std::move(responder), one_path));
}

struct DialogOperation {
  std::string_view name;
  void (*start)(const nlohmann::json& args, WebviewWindow& caller, Responder responder);
};

const DialogOperation kOperations[] = {
    {"dialog.message", message}, {"dialog.ask", ask},        {"dialog.confirm", confirm},
    {"dialog.open", open_files}, {"dialog.save", save_file},
};

const DialogOperation* find(std::string_view name) {
  const auto found = std::find_if(std::begin(kOperations), std::end(kOperations),
                                  [&](const DialogOperation& row) { return row.name == name; });
  return found == std::end(kOperations) ? nullptr : found;
}

}  // namespace

bool is_dialog_operation(std::string_view name) {
  return find(name) != nullptr;
}

void start_dialog_operation(std::string_view name, std::string_view body, WebviewWindow& caller,
                            Responder responder) {
  const DialogOperation* operation = find(name);
  if (operation == nullptr) {
    responder.reply(unknown_command(name));
    return;
  }
  const auto args = json_scan::parse_arguments(body);
  if (!args) {
    responder.reply(Reply::message(args.error()));
    return;
  }
  operation->start(*args, caller, std::move(responder));
}

}  // namespace vossel::gtk
