/*
 * Decodes the page's arguments, fills in a platform request and hands it to the page's dialog
 * service with a callback that holds the call's responder. Arguments that fail to decode stop
 * before that step, so their refusal goes through answer while the responder is still in the call.
 * Once a dialog has been asked for, the callback replies with the user's choice, or with null when
 * there is none.
 */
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
// UTF-8, with U+FFFD in place of what cannot be shown; no path chosen is null.
Reply one_path_reply(const std::vector<std::filesystem::path>& chosen) {
  return chosen.empty() ? done() : text(text::path_to_text(chosen.front()));
}

// Two chosen files give an array of two texts in the order received. No choice gives null, not an
// empty array.
Reply many_paths_reply(const std::vector<std::filesystem::path>& chosen) {
  if (chosen.empty()) return done();
  return written([&](JsonWriter& json) {
    json.begin_array();
    for (const auto& path : chosen) json.string(text::path_to_text(path));
    json.end_array();
  });
}

// The dialog answers later: its callback takes the call's responder. A std::function must be
// copyable and a responder cannot be copied, so the callback shares it.
std::shared_ptr<Responder> take_responder(Call& call) {
  // The call's own responder is moved from here, so this may run once per call, after the
  // arguments are accepted.
  return std::make_shared<Responder>(std::move(call.invocation.responder));
}

void choose(Call& call, platform::ChooserRequest request,
            Reply (*reply)(const std::vector<std::filesystem::path>&)) {
  auto responder = take_responder(call);
  call.page.dialogs.choose(caller(call), std::move(request),
                           [responder, reply](std::vector<std::filesystem::path> chosen) {
                             responder->reply(reply(chosen));
                           });
}

// Shows the message dialog; its callback answers with the button's reply.
void show(Call& call, MessageDialogArgs args) {
  platform::MessageRequest request;
  request.message = args.message;
  request.title = args.title.value_or(call.page.windows.title(caller(call)));
  request.kind = args.kind;
  // Copied, not moved: the callback still needs args.buttons to turn an index into its label.
  request.buttons = args.buttons;
  auto responder = take_responder(call);
  call.page.dialogs.message(caller(call), std::move(request),
                            [responder, args = std::move(args)](std::optional<std::size_t> button) {
                              // With an affirmative button the answer is a flag. If its index is
                              // 0, button 0 gives true, while button 1 or a dialog closed without
                              // a button gives false, as an empty optional equals no index.
                              if (args.affirmative) {
                                responder->reply(boolean(button == args.affirmative));
                              } else if (button && *button < args.buttons.size()) {
                                // The index is checked against the list first: of three buttons,
                                // index 2 gives the third label, while index 3 or no button gives
                                // null.
                                responder->reply(text(args.buttons[*button]));
                              } else {
                                responder->reply(done());
                              }
                            });
}

platform::ChooserRequest open_request(OpenDialogArgs args) {
  const bool folders = args.target == OpenTarget::folders;
  const bool many = args.selection == Selection::many;
  platform::ChooserRequest request;
  request.action =
      folders ? platform::ChooserAction::select_folder : platform::ChooserAction::open_file;
  request.title = args.title.value_or(folders ? (many ? "Open Folders" : "Open Folder")
                                              : (many ? "Open Files" : "Open File"));
  if (args.default_path) request.default_path = *args.default_path;
  request.filters = std::move(args.filters);
  request.selection = args.selection;
  return request;
}

}  // namespace

template <MessageForm form>
Reply show_message(Call& call) {
  return answer(and_then(decode_message_args(call.args, form), [&](MessageDialogArgs args) {
    show(call, std::move(args));
    return Result<void>();
  }));
}

template Reply show_message<MessageForm::message>(Call& call);
template Reply show_message<MessageForm::ask>(Call& call);
template Reply show_message<MessageForm::confirm>(Call& call);

Reply dialog_open(Call& call) {
  return answer(and_then(decode_open_args(call.args), [&](OpenDialogArgs args) {
    // Read before args is moved into open_request, since the order in which a call's arguments are
    // evaluated is not fixed.
    const bool many = args.selection == Selection::many;
    choose(call, open_request(std::move(args)), many ? many_paths_reply : one_path_reply);
    return Result<void>();
  }));
}

Reply dialog_save(Call& call) {
  return answer(and_then(decode_save_args(call.args), [&](SaveDialogArgs args) {
    platform::ChooserRequest request;
    request.action = platform::ChooserAction::save_file;
    // The selection keeps the request's default, and one_path_reply answers with the first path
    // alone.
    request.title = args.title.value_or("Save File");
    if (args.default_path) request.default_path = *args.default_path;
    request.filters = std::move(args.filters);
    choose(call, std::move(request), one_path_reply);
    return Result<void>();
  }));
}

}  // namespace vossel::handlers
