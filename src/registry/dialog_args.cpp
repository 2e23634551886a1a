#include "registry/dialog_args.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace vossel {
namespace {

// Every text of a dialog goes to GTK as a C string.
constexpr TextRule kShown{Empty::allowed, Nul::refused};
// A button's label, a filter's name or ending and a start path must say something.
constexpr TextRule kNamed{Empty::refused, Nul::refused};

constexpr std::string_view kKindNames[] = {"info", "warning", "error"};
constexpr DialogKind kKinds[] = {DialogKind::info, DialogKind::warning, DialogKind::error};

// The call's own keys, and the members of its options.
struct DialogCall {
  ArgObject call;
  ArgObject options;
};

Result<DialogCall> read_call(ArgsReader& args) {
  auto call = args.members();
  if (!call) return call.failure();
  auto options = call->options("options");
  if (!options) return options.failure();
  return DialogCall{std::move(*call), std::move(*options)};
}

Result<DialogKind> decode_kind(const ArgObject& options) {
  auto kind = options.optional_choice("kind", kKindNames);
  if (!kind) return kind.failure();
  return *kind ? kKinds[**kind] : DialogKind::info;
}

Result<std::vector<std::string>> decode_buttons(const ArgObject& options) {
  auto buttons = options.optional_list("buttons", {1, kMaxMessageButtons, "labels"});
  if (!buttons) return buttons.failure();
  if (!*buttons) return std::vector<std::string>{"OK"};
  const ArgList& given = **buttons;
  std::vector<std::string> labels;
  for (std::size_t index = 0; index < given.size(); ++index) {
    auto label = given.text(index, kNamed);
    if (!label) return label.failure();
    // The answer names the button by its label, so two alike could not be told apart.
    if (std::find(labels.begin(), labels.end(), *label) != labels.end()) {
      return given.refuse(index, "repeats the label \"" + *label + "\"");
    }
    labels.push_back(std::move(*label));
  }
  return labels;
}

// Shell wildcards and path separators would change what GTK's pattern matches.
bool plain_ending(std::string_view ending) {
  // The cast matters where char is signed: the bytes of a non-ASCII letter, such as 0xC3, would be
  // negative, count as below 0x20 and be refused.
  return std::none_of(ending.begin(), ending.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '\x7f' || c == '/' || c == '\\' ||
           c == '*' || c == '?' || c == '[' || c == ']';
  });
}

Result<DialogFilter> decode_filter(const ArgObject& entry) {
  DialogFilter filter;
  auto name = entry.text("name", kNamed);
  if (!name) return name.failure();
  filter.name = std::move(*name);
  auto endings = entry.list("extensions", {1, ItemCount::kUnbounded, "endings"});
  if (!endings) return endings.failure();
  for (std::size_t at = 0; at < endings->size(); ++at) {
    auto ending = endings->text(at, kNamed);
    if (!ending) return ending.failure();
    if (ending->front() == '.') {
      return endings->refuse(at, "must be an ending without its dot, like \"wav\"");
    }
    if (*ending != "*" && !plain_ending(*ending)) {
      return endings->refuse(at,
                             "must not hold / \\ * ? [ ] or control characters (\"*\" alone "
                             "means every file)");
    }
    filter.extensions.push_back(std::move(*ending));
  }
  return filter;
}

Result<std::vector<DialogFilter>> decode_filters(const ArgObject& options) {
  auto given = options.optional_list("filters");
  if (!given) return given.failure();
  std::vector<DialogFilter> filters;
  if (!*given) return filters;
  for (std::size_t index = 0; index < (*given)->size(); ++index) {
    auto entry = (*given)->object(index);
    if (!entry) return entry.failure();
    auto filter = decode_filter(*entry);
    if (!filter) return filter.failure();
    filters.push_back(std::move(*filter));
  }
  return filters;
}

// Says whether `defaultPath` may be a name with no folder: the save dialog allows it, the open
// dialog does not.
enum class BareName { refused, allowed };

Result<std::optional<std::string>> decode_default_path(const ArgObject& options,
                                                       BareName bare_name) {
  auto path = options.optional_text("defaultPath", kNamed);
  if (!path || !*path || (*path)->front() == '/') return path;
  const std::string& given = **path;
  const bool file_name = given.find('/') == std::string::npos && given != "." && given != "..";
  if (bare_name == BareName::allowed && file_name) return path;
  return options.refuse("defaultPath", bare_name == BareName::allowed
                                           ? "must be an absolute path or a file name"
                                           : "must be an absolute path");
}

}  // namespace

Result<MessageDialogArgs> decode_message_args(ArgsReader& args, MessageForm form) {
  auto read = read_call(args);
  if (!read) return read.failure();
  const ArgObject& options = read->options;
  MessageDialogArgs decoded;
  auto message = read->call.text("message", kShown);
  if (!message) return message.failure();
  decoded.message = std::move(*message);
  auto title = options.optional_text("title", kShown);
  if (!title) return title.failure();
  decoded.title = std::move(*title);
  auto kind = decode_kind(options);
  if (!kind) return kind.failure();
  decoded.kind = *kind;

  if (form == MessageForm::message) {
    auto buttons = decode_buttons(options);
    if (!buttons) return buttons.failure();
    decoded.buttons = std::move(*buttons);
    return decoded;
  }
  // The negative answer stands on the left and the affirmative one, the default, on the right.
  const bool ask = form == MessageForm::ask;
  auto yes = options.optional_text(ask ? "yesLabel" : "okLabel", kNamed);
  if (!yes) return yes.failure();
  auto no = options.optional_text(ask ? "noLabel" : "cancelLabel", kNamed);
  if (!no) return no.failure();
  decoded.buttons = {no->value_or(ask ? "No" : "Cancel"), yes->value_or(ask ? "Yes" : "OK")};
  decoded.affirmative = 1;
  return decoded;
}

Result<OpenDialogArgs> decode_open_args(ArgsReader& args) {
  auto read = read_call(args);
  if (!read) return read.failure();
  const ArgObject& options = read->options;
  OpenDialogArgs decoded;
  auto title = options.optional_text("title", kShown);
  if (!title) return title.failure();
  decoded.title = std::move(*title);
  auto directory = options.optional_flag("directory");
  if (!directory) return directory.failure();
  auto multiple = options.optional_flag("multiple");
  if (!multiple) return multiple.failure();
  decoded.target = directory->value_or(false) ? OpenTarget::folders : OpenTarget::files;
  decoded.selection = multiple->value_or(false) ? Selection::many : Selection::one;
  auto filters = decode_filters(options);
  if (!filters) return filters.failure();
  decoded.filters = std::move(*filters);
  auto path = decode_default_path(options, BareName::refused);
  if (!path) return path.failure();
  decoded.default_path = std::move(*path);
  return decoded;
}

Result<SaveDialogArgs> decode_save_args(ArgsReader& args) {
  auto read = read_call(args);
  if (!read) return read.failure();
  const ArgObject& options = read->options;
  SaveDialogArgs decoded;
  auto title = options.optional_text("title", kShown);
  if (!title) return title.failure();
  decoded.title = std::move(*title);
  auto filters = decode_filters(options);
  if (!filters) return filters.failure();
  decoded.filters = std::move(*filters);
  auto path = decode_default_path(options, BareName::allowed);
  if (!path) return path.failure();
  decoded.default_path = std::move(*path);
  return decoded;
}

}  // namespace vossel
