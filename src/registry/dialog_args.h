#pragma once
// The arguments of the dialogs' page operations (dialog.message, dialog.ask, dialog.confirm,
// dialog.open, dialog.save), decoded strictly into what the dialog shows, so that a page author
// learns from the message which key to fix and the shell never guesses.
//
// Every operation's argument object carries its options under "options" (absent, null or an
// object); the message forms also carry the text under "message". Keys that the rules do not
// name are ignored, so a page may pass options meant for another platform.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/page_services.h"
#include "registry/args.h"

namespace vossel {

using platform::DialogFilter;
using platform::DialogKind;
using platform::Selection;

// The three forms of one message dialog. A message answers with the label of the button chosen;
// ask (Yes/No) and confirm (OK/Cancel) answer true for their affirmative button.
enum class MessageForm { message, ask, confirm };

struct MessageDialogArgs {
  std::string message;
  std::optional<std::string> title;  // the calling window's title when absent
  DialogKind kind = DialogKind::info;
  // Left to right; the last one is the default, which Return chooses.
  std::vector<std::string> buttons;
  // ask and confirm: the index in `buttons` of the button that answers true.
  std::optional<std::size_t> affirmative;
};

inline constexpr std::size_t kMaxMessageButtons = 3;

enum class OpenTarget { files, folders };

struct OpenDialogArgs {
  std::optional<std::string> title;
  OpenTarget target = OpenTarget::files;
  Selection selection = Selection::one;
  std::vector<DialogFilter> filters;
  // An absolute path: a folder to start in, or a file to start beside (and select).
  std::optional<std::string> default_path;
};

struct SaveDialogArgs {
  std::optional<std::string> title;
  std::vector<DialogFilter> filters;
  // An absolute path (a folder to start in, or the file to suggest), or a bare file name to
  // suggest in the default folder.
  std::optional<std::string> default_path;
};

// Every key and member is read by the one argument reader; what is decided here is only what the
// dialogs make of them (which buttons stand where, which paths and endings make sense).
Result<MessageDialogArgs> decode_message_args(ArgsReader& args, MessageForm form);
Result<OpenDialogArgs> decode_open_args(ArgsReader& args);
Result<SaveDialogArgs> decode_save_args(ArgsReader& args);

}  // namespace vossel
