#include "registry/args.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/file_system.h"
#include "base/json_decode.h"
#include "base/json_scan.h"

namespace vossel {
namespace {

constexpr std::string_view kNotAnObject = "the arguments must be an object";

// Where a value stands, for its messages: the call's argument that holds it and its path.
struct Place {
  std::string_view argument;
  std::string_view path;
};

// The rules on one value, the same for the arguments themselves and for what is inside them.

Result<std::string> text_of(const ArgMessages& messages, Place at, const nlohmann::json& value,
                            const TextRule& rule) {
  if (!value.is_string()) return messages.wrong(at.argument, at.path, value, rule.wanted);
  const auto& text = value.get_ref<const std::string&>();
  if (rule.empty == Empty::refused && text.empty()) {
    return messages.rule(at.argument, at.path, "must not be empty");
  }
  if (rule.nul == Nul::refused && fs::holds_nul(text)) {
    return messages.rule(at.argument, at.path, "must not hold NUL");
  }
  return text;
}

Result<bool> flag_of(const ArgMessages& messages, Place at, const nlohmann::json& value) {
  if (!value.is_boolean()) return messages.wrong(at.argument, at.path, value, "a boolean");
  return value.get<bool>();
}

// A whole number, or nullopt for a `false` that the rule lets stand for "not given".
Result<std::optional<std::int64_t>> whole_number_of(const ArgMessages& messages, Place at,
                                                    const nlohmann::json& value,
                                                    const WholeNumber& rule) {
  using Number = std::optional<std::int64_t>;
  if (rule.false_means == FalseMeans::not_given && value.is_boolean() && !value.get<bool>()) {
    return Number();
  }
  // The parser keeps every integer from 0 up as unsigned; one above the signed range is out of
  // every rule's bounds, and the others compare as signed.
  const bool beyond_signed =
      value.is_number_unsigned() &&
      value.get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (value.is_number_integer() && !beyond_signed) {
    const auto number = value.get<std::int64_t>();
    if (number >= rule.least && number <= rule.most) return Number(number);
  }
  return messages.wrong(at.argument, at.path, value, rule.wanted);
}

Result<std::size_t> choice_of(const ArgMessages& messages, Place at, const nlohmann::json& value,
                              std::span<const std::string_view> names) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    for (std::size_t index = 0; index < names.size(); ++index) {
      if (text == names[index]) return index;
    }
  }
  std::string wanted = "one of ";
  for (std::size_t index = 0; index < names.size(); ++index) {
    wanted += (index == 0 ? "" : ", ") + std::string(names[index]);
  }
  return messages.wrong(at.argument, at.path, value, wanted);
}

std::string array_wanted(const ItemCount& count) {
  if (count.items.empty()) return "an array";
  std::string wanted = "an array of " + std::to_string(count.least);
  if (count.most == ItemCount::kUnbounded) return wanted + " or more " + std::string(count.items);
  return wanted + " to " + std::to_string(count.most) + " " + std::string(count.items);
}

std::optional<Failure> check_array(const ArgMessages& messages, Place at,
                                   const nlohmann::json& value, const ItemCount& count) {
  if (!value.is_array() || value.size() < count.least || value.size() > count.most) {
    return messages.wrong(at.argument, at.path, value, array_wanted(count));
  }
  return std::nullopt;
}

// The argument object takes the first level of the limit, so a value under one of its keys may
// nest one level less.
std::string too_deep(const ArgMessages& messages, const std::optional<std::string>& key) {
  if (!key) {
    return "the arguments must not nest arrays and objects more than " +
           std::to_string(json_scan::kMaxNesting) + " deep";
  }
  return messages
      .rule(*key, *key,
            "must not nest arrays and objects more than " +
                std::to_string(json_scan::kMaxNesting - 1) + " deep")
      .message;
}

}  // namespace

// Messages ----------------------------------------------------------------------------------------

Failure ArgMessages::invalid(std::string_view argument, const std::string& reason) const {
  if (texts_ != ArgTexts::command) return fail(reason);
  return fail("invalid args `" + std::string(argument) + "` for command `" + std::string(command_) +
              "`: " + reason);
}

Failure ArgMessages::missing(std::string_view argument, std::string_view path) const {
  const std::string missing = "missing required key " + std::string(path);
  if (texts_ != ArgTexts::command) return fail(missing);
  return invalid(argument, "command " + std::string(command_) + " " + missing);
}

Failure ArgMessages::wrong(std::string_view argument, std::string_view path,
                           const nlohmann::json& found, std::string_view wanted) const {
  switch (texts_) {
    case ArgTexts::command:
      return invalid(argument, json::invalid_type(found, wanted).message);
    case ArgTexts::update_options:
      return fail("invalid value for the update option `" + std::string(argument) +
                  "`: " + json::invalid_type(found, wanted).message);
    case ArgTexts::operation:
      break;
  }
  return fail("key " + std::string(path) + " must be " + std::string(wanted));
}

Failure ArgMessages::rule(std::string_view argument, std::string_view path,
                          std::string_view rule) const {
  return invalid(argument, "key " + std::string(path) + " " + std::string(rule));
}

Failure ArgMessages::not_an_object(const nlohmann::json& found) const {
  if (texts_ == ArgTexts::command) return fail(json::invalid_type(found, "a map").message);
  return fail(std::string(kNotAnObject));
}

Failure ArgMessages::binary_body(std::string_view argument) const {
  if (texts_ != ArgTexts::command) return fail(std::string(kNotAnObject));
  return invalid(argument, "command " + std::string(command_) + " expected a value for key " +
                               std::string(argument) + " but the IPC call used a bytes payload");
}

// The values inside the arguments --------------------------------------------------------------

const nlohmann::json* ArgObject::given(std::string_view key) const {
  const auto found = node_.value->find(key);
  return found == node_.value->end() || found->is_null() ? nullptr : &*found;
}

std::string_view ArgObject::argument_of(std::string_view key) const {
  return node_.argument.empty() ? key : std::string_view(node_.argument);
}

std::string ArgObject::path_of(std::string_view key) const {
  return node_.path.empty() ? std::string(key) : node_.path + "." + std::string(key);
}

ArgNode ArgObject::member(std::string_view key, const nlohmann::json* value,
                          std::string path) const {
  return ArgNode{node_.messages, node_.root, value, std::string(argument_of(key)), std::move(path)};
}

Result<std::string> ArgObject::text(std::string_view key, const TextRule& rule) const {
  const std::string path = path_of(key);
  const auto* value = given(key);
  if (value == nullptr) return node_.messages.missing(argument_of(key), path);
  return text_of(node_.messages, {argument_of(key), path}, *value, rule);
}

Result<std::optional<std::string>> ArgObject::optional_text(std::string_view key,
                                                            const TextRule& rule) const {
  const auto* value = given(key);
  if (value == nullptr) return std::optional<std::string>();
  auto text = text_of(node_.messages, {argument_of(key), path_of(key)}, *value, rule);
  if (!text) return text.failure();
  return std::optional<std::string>(std::move(*text));
}

Result<std::optional<bool>> ArgObject::optional_flag(std::string_view key) const {
  const auto* value = given(key);
  if (value == nullptr) return std::optional<bool>();
  auto flag = flag_of(node_.messages, {argument_of(key), path_of(key)}, *value);
  if (!flag) return flag.failure();
  return std::optional<bool>(*flag);
}

Result<std::optional<std::size_t>> ArgObject::optional_choice(
    std::string_view key, std::span<const std::string_view> names) const {
  const auto* value = given(key);
  if (value == nullptr) return std::optional<std::size_t>();
  auto index = choice_of(node_.messages, {argument_of(key), path_of(key)}, *value, names);
  if (!index) return index.failure();
  return std::optional<std::size_t>(*index);
}

Result<ArgList> ArgObject::list(std::string_view key, const ItemCount& count) const {
  std::string path = path_of(key);
  const auto* value = given(key);
  if (value == nullptr) return node_.messages.missing(argument_of(key), path);
  if (auto wrong = check_array(node_.messages, {argument_of(key), path}, *value, count)) {
    return *wrong;
  }
  return ArgList(member(key, value, std::move(path)));
}

Result<std::optional<ArgList>> ArgObject::optional_list(std::string_view key,
                                                        const ItemCount& count) const {
  if (given(key) == nullptr) return std::optional<ArgList>();
  auto read = list(key, count);
  if (!read) return read.failure();
  return std::optional<ArgList>(std::move(*read));
}

Result<std::optional<ArgObject>> ArgObject::optional_object(std::string_view key,
                                                            std::string_view wanted) const {
  const auto* value = given(key);
  if (value == nullptr) return std::optional<ArgObject>();
  std::string path = path_of(key);
  if (!value->is_object()) return node_.messages.wrong(argument_of(key), path, *value, wanted);
  return std::optional<ArgObject>(ArgObject(member(key, value, std::move(path))));
}

Result<ArgObject> ArgObject::options(std::string_view key) const {
  static const nlohmann::json kNoOptions = nlohmann::json::object();
  const auto* value = given(key);
  if (value == nullptr) value = &kNoOptions;
  if (!value->is_object()) {
    return node_.messages.wrong(argument_of(key), path_of(key), *value, "an object");
  }
  return ArgObject(member(key, value, std::string()));
}

std::vector<std::string> ArgObject::keys() const {
  std::vector<std::string> keys;
  keys.reserve(node_.value->size());
  for (const auto& [key, value] : node_.value->items()) keys.push_back(key);
  return keys;
}

Result<std::string> ArgObject::entry_text(std::string_view key, const TextRule& rule) const {
  const std::string path = path_of(key);
  const auto found = node_.value->find(key);
  if (found == node_.value->end()) return node_.messages.missing(argument_of(key), path);
  return text_of(node_.messages, {argument_of(key), path}, *found, rule);
}

Failure ArgObject::refuse(std::string_view key, std::string_view rule) const {
  return node_.messages.rule(argument_of(key), path_of(key), rule);
}

std::string ArgList::path_of(std::size_t index) const {
  return node_.path + "[" + std::to_string(index) + "]";
}

Result<std::string> ArgList::text(std::size_t index, const TextRule& rule) const {
  return text_of(node_.messages, {node_.argument, path_of(index)}, (*node_.value)[index], rule);
}

Result<ArgObject> ArgList::object(std::size_t index) const {
  std::string path = path_of(index);
  const auto& item = (*node_.value)[index];
  if (!item.is_object()) return node_.messages.wrong(node_.argument, path, item, "an object");
  return ArgObject(ArgNode{node_.messages, node_.root, &item, node_.argument, std::move(path)});
}

Failure ArgList::refuse(std::size_t index, std::string_view rule) const {
  return node_.messages.rule(node_.argument, path_of(index), rule);
}

// The arguments --------------------------------------------------------------------------------

ArgsReader::ArgsReader(std::string_view command, InvocationArgs& args,
                       std::span<const DeclaredArg> declared, ArgTexts texts)
    : messages_(command, texts) {
  if (std::holds_alternative<BinaryBody>(args)) {
    binary_body_ = true;
    return;
  }
  ArgsText& text = std::get<ArgsText>(args);
  text_ = text.view();
  // The facilities' operations name the key whose value nests too deep, before anything else is
  // read; the commands keep the scanner's own text for it.
  if (texts != ArgTexts::command) {
    const auto nesting = json_scan::argument_nesting(text_);
    if (nesting.nesting == json_scan::Nesting::too_deep) {
      scan_error_ = too_deep(messages_, nesting.key);
      text.parts.clear();
      return;
    }
  }
  scan(declared);
  if (!scan_error_) place_parts(std::move(text.parts), declared);
  text.parts.clear();
}

void ArgsReader::place_parts(std::vector<BytePart> parts, std::span<const DeclaredArg> declared) {
  for (BytePart& part : parts) {
    const auto found = found_.find(part.key);
    if (found == found_.end() ||
        text_.substr(found->second.begin, found->second.end - found->second.begin) != "null") {
      // Only a broken or hostile transport sends this: the page's bridge always leaves null.
      scan_error_ = "the arguments must hold null where the byte array " + part.key + " goes";
      return;
    }
    const bool byte_array =
        std::any_of(declared.begin(), declared.end(), [&](const DeclaredArg& arg) {
          return arg.kind == ArgKind::byte_array && arg.key == part.key;
        });
    if (byte_array) {
      found->second.bytes = std::move(part.bytes);
    } else {
      std::string text;
      text.reserve(json_byte_array_length(part.bytes.bytes()));
      append_json_byte_array(text, part.bytes.bytes());
      found->second.binary_as_text = std::move(text);
    }
  }
}

void ArgsReader::scan(std::span<const DeclaredArg> declared) {
  std::size_t at = json_scan::skip_white_space(text_, 0);
  if (at >= text_.size()) {
    scan_error_ = "EOF while parsing a value " + json_scan::position(text_, at);
    return;
  }
  if (text_[at] != '{') {
    auto end = json_scan::skip_value(text_, at);
    if (!end) {
      scan_error_ = end.error();
      return;
    }
    const auto value = nlohmann::json::parse(text_.substr(at, *end - at), nullptr, false);
    scan_error_ = messages_.not_an_object(value).message;
    return;
  }
  auto end = json_scan::walk_object(
      text_, at, [&](std::size_t key_at, std::size_t value_at) -> Result<std::size_t> {
        auto key = json_scan::read_string(text_, key_at);
        if (!key) return key.failure();
        // A repeated key replaces the earlier value, as in any JSON object.
        Found found{value_at, value_at, std::nullopt, std::nullopt};
        for (const auto& declared_arg : declared) {
          if (declared_arg.kind != ArgKind::byte_array || declared_arg.key != *key) continue;
          std::size_t after = value_at;
          found.bytes = decode_byte_array(text_, after);
          if (*found.bytes) found.end = after;
        }
        // A value that is not a byte array, or one that failed to decode (whose message is kept for
        // its key), is passed over the careful way so that the other arguments can still be read.
        if (found.end == value_at) {
          // The argument object is the first level of the one nesting limit.
          auto value_end = json_scan::skip_value(text_, value_at, 1);
          if (!value_end) return value_end;
          found.end = *value_end;
        }
        const std::size_t value_end = found.end;
        found_.insert_or_assign(std::move(*key), std::move(found));
        return value_end;
      });
  if (!end) {
    scan_error_ = end.error();
    return;
  }
  at = json_scan::skip_white_space(text_, *end);
  if (at != text_.size()) scan_error_ = "trailing characters " + json_scan::position(text_, at);
}

Failure ArgsReader::refuse(std::string_view key, std::string_view rule) const {
  return messages_.rule(key, key, rule);
}

Result<ArgsReader::Found*> ArgsReader::find(std::string_view key, Absent absent) {
  if (binary_body_) return messages_.binary_body(key);
  if (scan_error_) return messages_.invalid(key, *scan_error_);
  const auto found = found_.find(key);
  if (found == found_.end()) {
    if (absent == Absent::allowed) return static_cast<Found*>(nullptr);
    return messages_.missing(key, key);
  }
  return &found->second;
}

Result<nlohmann::json> ArgsReader::value(std::string_view key) {
  auto found = find(key);
  if (!found) return found.failure();
  const std::size_t begin = (*found)->begin;
  const std::string_view token = (*found)->binary_as_text
                                     ? std::string_view(*(*found)->binary_as_text)
                                     : text_.substr(begin, (*found)->end - begin);
  try {
    // The scan has bounded the nesting, and the library's parser keeps its own stack of open
    // values, so no value a page sends can exhaust the thread's stack here.
    return nlohmann::json::parse(token);
  } catch (const nlohmann::json::out_of_range&) {
    // The scan has checked the syntax; what the library still refuses is a number beyond the
    // range of a double, which is a fault of range, reported where the value starts,
    return messages_.invalid(key, "number out of range " + json_scan::position(text_, begin));
  } catch (const nlohmann::json::parse_error&) {
    // and text that is not UTF-8.
    return messages_.invalid(key, "invalid unicode in string");
  }
}

Result<std::string> ArgsReader::command_text(std::string_view key) {
  return decoded(key, json::decode_string);
}

Result<std::string> ArgsReader::operation_text(std::string_view key, const TextRule& rule) {
  auto found = value(key);
  if (!found) return found.failure();
  return text_of(messages_, {key, key}, *found, rule);
}

Result<std::optional<nlohmann::json>> ArgsReader::optional_value(std::string_view key) {
  auto found = find(key, Absent::allowed);
  if (!found) return found.failure();
  if (*found == nullptr) return std::optional<nlohmann::json>();
  auto read = value(key);
  if (!read) return read.failure();
  if (read->is_null()) return std::optional<nlohmann::json>();
  return std::optional<nlohmann::json>(std::move(*read));
}

Result<std::optional<std::string>> ArgsReader::optional_text(std::string_view key,
                                                             const TextRule& rule) {
  auto read = optional_value(key);
  if (!read) return read.failure();
  if (!*read) return std::optional<std::string>();
  auto text = text_of(messages_, {key, key}, **read, rule);
  if (!text) return text.failure();
  return std::optional<std::string>(std::move(*text));
}

Result<std::optional<bool>> ArgsReader::optional_flag(std::string_view key) {
  auto read = optional_value(key);
  if (!read) return read.failure();
  if (!*read) return std::optional<bool>();
  auto flag = flag_of(messages_, {key, key}, **read);
  if (!flag) return flag.failure();
  return std::optional<bool>(*flag);
}

Result<std::optional<std::int64_t>> ArgsReader::optional_whole_number(std::string_view key,
                                                                      const WholeNumber& rule) {
  auto read = optional_value(key);
  if (!read) return read.failure();
  if (!*read) return std::optional<std::int64_t>();
  return whole_number_of(messages_, {key, key}, **read, rule);
}

Result<std::optional<ArgObject>> ArgsReader::optional_object(std::string_view key,
                                                             std::string_view wanted) {
  auto read = optional_value(key);
  if (!read) return read.failure();
  if (!*read) return std::optional<ArgObject>();
  if (!(*read)->is_object()) return messages_.wrong(key, key, **read, wanted);
  auto root = std::make_shared<const nlohmann::json>(std::move(**read));
  const nlohmann::json* object = root.get();
  return std::optional<ArgObject>(
      ArgObject(ArgNode{messages_, std::move(root), object, std::string(key), std::string(key)}));
}

Result<ArgObject> ArgsReader::members() {
  // Any key's failure will do: the reader fails the same way for all of them.
  if (binary_body_ || scan_error_) return find({}).failure();
  auto whole = std::make_shared<nlohmann::json>(nlohmann::json::object());
  for (const auto& [key, found] : found_) {
    auto read = value(key);
    if (!read) return read.failure();
    (*whole)[key] = std::move(*read);
  }
  const nlohmann::json* object = whole.get();
  return ArgObject(ArgNode{messages_, std::move(whole), object, std::string(), std::string()});
}

Result<std::vector<std::string>> ArgsReader::text_list(std::string_view key) {
  auto read = value(key);
  if (!read) return read.failure();
  constexpr std::string_view kWanted = "an array of strings";
  if (!read->is_array()) return messages_.wrong(key, key, *read, kWanted);
  std::vector<std::string> texts;
  texts.reserve(read->size());
  for (const auto& item : *read) {
    if (!item.is_string()) return messages_.wrong(key, key, *read, kWanted);
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

Result<ByteBuffer> ArgsReader::byte_array(std::string_view key) {
  auto found = find(key);
  if (!found) return found.failure();
  if (!(*found)->bytes) {
    return messages_.invalid(key, "the argument was not declared as a byte array");
  }
  auto bytes = std::move(*(*found)->bytes);
  (*found)->bytes.reset();
  if (!bytes) return messages_.invalid(key, bytes.error());
  return bytes;
}

}  // namespace vossel
