/*
 * Decodes the argument objects of the message, open and save dialogs into typed structs, refusing
 * the first value that breaks a rule. The three public decoders share one path: options_of()
 * yields an object even when the page gave none, then helpers read it key by key through member(),
 * which makes absent and null look alike. A helper reports a failure that the decoder passes
 * straight on, so the order of the checks decides which message a page with several mistakes sees.
 */
#include "registry/dialog_args.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "base/file_system.h"

namespace vossel {
namespace {

// A text value, named `key` in the messages.
enum class Emptiness { allowed, refused };

Result<std::string> text_value(const nlohmann::json& value, const std::string& key,
                               Emptiness emptiness) {
  if (!value.is_string()) return fail("key " + key + " must be a string");
  std::string text = value.get<std::string>();
  if (emptiness == Emptiness::refused && text.empty()) {
    return fail("key " + key + " must not be empty");
  }
  // Texts go to GTK as C strings, where a NUL would silently cut them short.
  if (fs::holds_nul(text)) return fail("key " + key + " must not hold NUL");
  return text;
}

// The value of `key` in `object`, or null when the key is absent: absent and null both mean
// "not given".
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
  // A function-local static, because the returned reference must outlive the call. Otherwise the
  // result points into `object`, which has to stay alive while the reference is used.
  static const nlohmann::json kAbsent;
  const auto found = object.find(key);
  return found == object.end() ? kAbsent : *found;
}

// Leaves `out` as it was when the key is absent, null or bad, so a default set by the caller
// survives. An empty text that is allowed does fill `out`: a title of "" is a given title, not a
// missing one.
std::optional<Failure> optional_text(const nlohmann::json& object, const char* key,
                                     Emptiness emptiness, std::optional<std::string>& out) {
  const auto& value = member(object, key);
  if (value.is_null()) return std::nullopt;
  auto text = text_value(value, key, emptiness);
  if (!text) return text.failure();
  out = std::move(*text);
  return std::nullopt;
}

// Same contract as optional_text(): `out` keeps the caller's default unless a boolean was given.
// Values such as 1 or "true" are refused, not converted.
std::optional<Failure> optional_flag(const nlohmann::json& object, const char* key, bool& out) {
  const auto& value = member(object, key);
  if (value.is_null()) return std::nullopt;
  if (!value.is_boolean()) return fail(std::string("key ") + key + " must be a boolean");
  out = value.get<bool>();
  return std::nullopt;
}

// The call's "options": absent or null options are no options.
Result<nlohmann::json> options_of(ArgsReader& args) {
  auto options = args.optional_value("options");
  if (!options) return options.failure();
  if (!*options) return nlohmann::json::object();
  std::optional<nlohmann::json>& given = *options;
  if (!given->is_object()) return fail("key options must be an object");
  // Parentheses pick the move constructor; braces around a single json value can build a
  // one-element array holding the object instead.
  return nlohmann::json(std::move(*given));
}

Result<DialogKind> decode_kind(const nlohmann::json& options) {
  const auto& value = member(options, "kind");
  if (value.is_null()) return DialogKind::info;
  static constexpr std::pair<std::string_view, DialogKind> kKinds[] = {
      {"info", DialogKind::info}, {"warning", DialogKind::warning}, {"error", DialogKind::error}};
  if (value.is_string()) {
    for (const auto& [name, kind] : kKinds) {
      // The comparison is exact, so "Info" falls through to the same failure as a number does.
      if (value.get_ref<const std::string&>() == name) return kind;
    }
  }
  return fail("key kind must be one of info, warning, error");
}

Result<std::vector<std::string>> decode_buttons(const nlohmann::json& options) {
  const auto& value = member(options, "buttons");
  if (value.is_null()) return std::vector<std::string>{"OK"};
  if (!value.is_array() || value.empty() || value.size() > kMaxMessageButtons) {
    return fail("key buttons must be an array of 1 to " + std::to_string(kMaxMessageButtons) +
                " labels");
  }
  std::vector<std::string> labels;
  for (std::size_t index = 0; index < value.size(); ++index) {
    const std::string key = "buttons[" + std::to_string(index) + "]";
    auto label = text_value(value[index], key, Emptiness::refused);
    if (!label) return label.failure();
    // The answer names the button by its label, so two alike could not be told apart.
    if (std::find(labels.begin(), labels.end(), *label) != labels.end()) {
      return fail("key " + key + " repeats the label \"" + *label + "\"");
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

// An empty `filters` array gives the same empty result as an absent key, but each entry that is
// given needs both a name and at least one ending. The first bad entry ends the decoding, and its
// message carries the full position, such as filters[0].extensions[2].
Result<std::vector<DialogFilter>> decode_filters(const nlohmann::json& options) {
  const auto& value = member(options, "filters");
  std::vector<DialogFilter> filters;
  if (value.is_null()) return filters;
  if (!value.is_array()) return fail("key filters must be an array");
  for (std::size_t index = 0; index < value.size(); ++index) {
    const std::string key = "filters[" + std::to_string(index) + "]";
    const auto& entry = value[index];
    if (!entry.is_object()) return fail("key " + key + " must be an object");
    DialogFilter filter;
    const auto& name = member(entry, "name");
    if (name.is_null()) return fail("missing required key " + key + ".name");
    auto name_text = text_value(name, key + ".name", Emptiness::refused);
    if (!name_text) return name_text.failure();
    filter.name = std::move(*name_text);
    const auto& extensions = member(entry, "extensions");
    if (extensions.is_null()) return fail("missing required key " + key + ".extensions");
    if (!extensions.is_array() || extensions.empty()) {
      return fail("key " + key + ".extensions must be an array of 1 or more endings");
    }
    for (std::size_t at = 0; at < extensions.size(); ++at) {
      const std::string ending_key = key + ".extensions[" + std::to_string(at) + "]";
      auto ending = text_value(extensions[at], ending_key, Emptiness::refused);
      if (!ending) return ending.failure();
      // front() needs a non-empty text, which Emptiness::refused has ensured. Only a leading dot
      // is refused: "tar.gz" passes, ".gz" does not.
      if (ending->front() == '.') {
        return fail("key " + ending_key + " must be an ending without its dot, like \"wav\"");
      }
      // The lone "*" is let through before plain_ending() would refuse it for its star; "*.wav"
      // and "w?v" still fail.
      if (*ending != "*" && !plain_ending(*ending)) {
        return fail("key " + ending_key +
                    " must not hold / \\ * ? [ ] or control characters (\"*\" alone means every "
                    "file)");
      }
      filter.extensions.push_back(std::move(*ending));
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// Says whether `defaultPath` may be a name with no folder: the save dialog allows it, the open
// dialog does not.
enum class BareName { refused, allowed };

std::optional<Failure> decode_default_path(const nlohmann::json& options, BareName bare_name,
                                           std::optional<std::string>& out) {
  if (auto failed = optional_text(options, "defaultPath", Emptiness::refused, out)) return failed;
  // No path and an absolute path are both accepted. optional_text() has refused the empty text, so
  // front() has a byte to read.
  if (!out || out->front() == '/') return std::nullopt;
  // "song.wav" counts as a file name; "music/song.wav" has a slash, and "." and ".." name folders,
  // so these are refused under either setting.
  const bool file_name = out->find('/') == std::string::npos && *out != "." && *out != "..";
  if (bare_name == BareName::allowed && file_name) return std::nullopt;
  return fail(bare_name == BareName::allowed
                  ? "key defaultPath must be an absolute path or a file name"
                  : "key defaultPath must be an absolute path");
}

}  // namespace

Result<MessageDialogArgs> decode_message_args(ArgsReader& args, MessageForm form) {
  auto read_options = options_of(args);
  if (!read_options) return read_options.failure();
  const nlohmann::json* options = &*read_options;
  MessageDialogArgs decoded;
  auto message = args.optional_value("message");
  if (!message) return message.failure();
  if (!*message) return fail("missing required key message");
  auto text = text_value(**message, "message", Emptiness::allowed);
  if (!text) return text.failure();
  decoded.message = std::move(*text);
  if (auto failed = optional_text(*options, "title", Emptiness::allowed, decoded.title)) {
    return *failed;
  }
  auto kind = decode_kind(*options);
  if (!kind) return kind.failure();
  decoded.kind = *kind;

  if (form == MessageForm::message) {
    auto buttons = decode_buttons(*options);
    if (!buttons) return buttons.failure();
    decoded.buttons = std::move(*buttons);
    // Returns with `affirmative` unset, which is how the user of the result knows to answer with a
    // label and not with true or false.
    return decoded;
  }
  // The negative answer stands on the left and the affirmative one, the default, on the right.
  const bool ask = form == MessageForm::ask;
  const char* yes_key = ask ? "yesLabel" : "okLabel";
  const char* no_key = ask ? "noLabel" : "cancelLabel";
  std::optional<std::string> yes;
  std::optional<std::string> no;
  if (auto failed = optional_text(*options, yes_key, Emptiness::refused, yes)) return *failed;
  if (auto failed = optional_text(*options, no_key, Emptiness::refused, no)) return *failed;
  // The order must match the index below: ask with yesLabel "Delete" gives {"No", "Delete"} and
  // affirmative 1. Equal labels are not refused here, because the answer depends on the index
  // alone.
  decoded.buttons = {no.value_or(ask ? "No" : "Cancel"), yes.value_or(ask ? "Yes" : "OK")};
  decoded.affirmative = 1;
  return decoded;
}

Result<OpenDialogArgs> decode_open_args(ArgsReader& args) {
  auto read_options = options_of(args);
  if (!read_options) return read_options.failure();
  const nlohmann::json* options = &*read_options;
  OpenDialogArgs decoded;
  if (auto failed = optional_text(*options, "title", Emptiness::allowed, decoded.title)) {
    return *failed;
  }
  // Both flags start false, so a page that gives neither gets a choice of one file.
  bool directory = false;
  bool multiple = false;
  if (auto failed = optional_flag(*options, "directory", directory)) return *failed;
  if (auto failed = optional_flag(*options, "multiple", multiple)) return *failed;
  decoded.target = directory ? OpenTarget::folders : OpenTarget::files;
  decoded.selection = multiple ? Selection::many : Selection::one;
  auto filters = decode_filters(*options);
  if (!filters) return filters.failure();
  decoded.filters = std::move(*filters);
  if (auto failed = decode_default_path(*options, BareName::refused, decoded.default_path)) {
    return *failed;
  }
  return decoded;
}

Result<SaveDialogArgs> decode_save_args(ArgsReader& args) {
  auto read_options = options_of(args);
  if (!read_options) return read_options.failure();
  const nlohmann::json* options = &*read_options;
  SaveDialogArgs decoded;
  if (auto failed = optional_text(*options, "title", Emptiness::allowed, decoded.title)) {
    return *failed;
  }
  auto filters = decode_filters(*options);
  if (!filters) return filters.failure();
  decoded.filters = std::move(*filters);
  if (auto failed = decode_default_path(*options, BareName::allowed, decoded.default_path)) {
    return *failed;
  }
  return decoded;
}

}  // namespace vossel
