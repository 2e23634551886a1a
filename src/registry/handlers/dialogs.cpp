#include "registry/handlers/dialogs.h"

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"

namespace vossel::handlers {
namespace {

// A dialog's answer as the page receives it: a path becomes text even when it is not valid
// UTF-8, with U+FFFD in place of what cannot be shown.
std::string path_json(const std::filesystem::path& path) {
  return nlohmann::json(text::path_to_text(path)).dump();
}

std::string one_path_reply(const std::vector<std::filesystem::path>& chosen) {
  return chosen.empty() ? "null" : path_json(chosen.front());
}

std::string many_paths_reply(const std::vector<std::filesystem::path>& chosen) {
  if (chosen.empty()) return "null";
  std::string list = "[";
  for (const auto& path : chosen) {
    if (list.size() > 1) list += ',';
    list += path_json(path);
  }
  return list + "]";
}

// The dialog answers later: its callback takes the call's responder. A std::function must be
// copyable and a responder cannot be copied, so the callback shares it.
std::shared_ptr<Responder> take_responder(Call& call) {
  return std::make_shared<Responder>(std::move(call.invocation.responder));
}

void choose(Call& call, platform::ChooserRequest request,
            std::string (*reply)(const std::vector<std::filesystem::path>&)) {
  auto responder = take_responder(call);
  call.page.dialogs.choose(caller(call), std::move(request),
                           [responder, reply](std::vector<std::filesystem::path> chosen) {
                             responder->reply(Reply::value(reply(chosen)));
                           });
}

}  // namespace

template <MessageForm form>
Reply show_message(Call& call) {
  auto decoded = decode_message_args(call.args, form);
  if (!decoded) return refuse(decoded.failure());
  platform::MessageRequest request;
  request.message = decoded->message;
  request.title = decoded->title.value_or(call.page.windows.title(caller(call)));
  request.kind = decoded->kind;
  request.buttons = decoded->buttons;
  auto responder = take_responder(call);
  call.page.dialogs.message(
      caller(call), std::move(request),
      [responder, args = std::move(*decoded)](std::optional<std::size_t> button) {
        if (args.affirmative) {
          responder->reply(boolean(button == args.affirmative));
        } else if (button && *button < args.buttons.size()) {
          responder->reply(json_reply(args.buttons[*button]));
        } else {
          responder->reply(done());
        }
      });
  return done();
}

template Reply show_message<MessageForm::message>(Call& call);
template Reply show_message<MessageForm::ask>(Call& call);
template Reply show_message<MessageForm::confirm>(Call& call);

Reply dialog_open(Call& call) {
  auto decoded = decode_open_args(call.args);
  if (!decoded) return refuse(decoded.failure());
  const bool folders = decoded->target == OpenTarget::folders;
  const bool many = decoded->selection == Selection::many;
  platform::ChooserRequest request;
  request.action =
      folders ? platform::ChooserAction::select_folder : platform::ChooserAction::open_file;
  request.title = decoded->title.value_or(folders ? (many ? "Open Folders" : "Open Folder")
                                                  : (many ? "Open Files" : "Open File"));
  if (decoded->default_path) request.default_path = *decoded->default_path;
  request.filters = std::move(decoded->filters);
  request.selection = decoded->selection;
  choose(call, std::move(request), many ? many_paths_reply : one_path_reply);
  return done();
}

Reply dialog_save(Call& call) {
  auto decoded = decode_save_args(call.args);
  if (!decoded) return refuse(decoded.failure());
  platform::ChooserRequest request;
  request.action = platform::ChooserAction::save_file;
  request.title = decoded->title.value_or("Save File");
  if (decoded->default_path) request.default_path = *decoded->default_path;
  request.filters = std::move(decoded->filters);
  choose(call, std::move(request), one_path_reply);
  return done();
}

}  // namespace vossel::handlers
