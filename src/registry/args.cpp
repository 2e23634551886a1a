#include "registry/args.h"

#include <algorithm>

#include "base/json_decode.h"
#include "base/json_scan.h"

namespace vossel {
namespace {

constexpr std::string_view kNotAnObject = "the arguments must be an object";

}  // namespace

ArgsReader::ArgsReader(std::string_view command, InvocationArgs& args,
                       std::span<const DeclaredArg> declared, ArgTexts texts)
    : command_(command), texts_(texts) {
  if (std::holds_alternative<BinaryBody>(args)) {
    binary_body_ = true;
    return;
  }
  ArgsText& text = std::get<ArgsText>(args);
  text_ = text.view();
  // The facilities' operations name the key whose value nests too deep, before anything else is
  // read; the commands keep the scanner's own text for it.
  if (texts_ == ArgTexts::operation) {
    if (auto nesting = json_scan::check_argument_nesting(text_); !nesting) {
      scan_error_ = nesting.error();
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
    scan_error_ = texts_ == ArgTexts::command ? json::invalid_type(value, "a map").message
                                              : std::string(kNotAnObject);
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

Failure ArgsReader::invalid(std::string_view key, const std::string& reason) const {
  if (texts_ == ArgTexts::operation) return fail(reason);
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
              "`: " + reason);
}

Failure ArgsReader::refuse(std::string_view key, const std::string& reason) const {
  return invalid(key, reason);
}

Result<ArgsReader::Found*> ArgsReader::find(std::string_view key, Absent absent) {
  const bool operation = texts_ == ArgTexts::operation;
  if (binary_body_) {
    if (operation) return fail(std::string(kNotAnObject));
    return invalid(key, "command " + std::string(command_) + " expected a value for key " +
                            std::string(key) + " but the IPC call used a bytes payload");
  }
  if (scan_error_) return invalid(key, *scan_error_);
  const auto found = found_.find(key);
  if (found == found_.end()) {
    if (absent == Absent::allowed) return static_cast<Found*>(nullptr);
    const std::string missing = "missing required key " + std::string(key);
    return invalid(key, operation ? missing : "command " + std::string(command_) + " " + missing);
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
    return invalid(key, "number out of range " + json_scan::position(text_, begin));
  } catch (const nlohmann::json::parse_error&) {
    // and text that is not UTF-8.
    return invalid(key, "invalid unicode in string");
  }
}

Result<std::string> ArgsReader::string(std::string_view key) {
  return decoded(key, json::decode_string);
}

Result<std::string> ArgsReader::checked_text(std::string_view key, const nlohmann::json& value,
                                             Empty empty) const {
  if (!value.is_string()) {
    if (texts_ == ArgTexts::command)
      return invalid(key, json::invalid_type(value, "a string").message);
    return fail("key " + std::string(key) + " must be a string");
  }
  std::string text = value.get<std::string>();
  if (empty == Empty::refused && text.empty()) {
    return invalid(key, "key " + std::string(key) + " must not be empty");
  }
  return text;
}

Result<std::string> ArgsReader::text(std::string_view key, Empty empty) {
  auto found = value(key);
  if (!found) return found.failure();
  return checked_text(key, *found, empty);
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

Result<std::optional<std::string>> ArgsReader::optional_text(std::string_view key, Empty empty) {
  auto read = optional_value(key);
  if (!read) return read.failure();
  if (!*read) return std::optional<std::string>();
  auto text = checked_text(key, **read, empty);
  if (!text) return text.failure();
  return std::optional<std::string>(std::move(*text));
}

Result<std::optional<bool>> ArgsReader::optional_flag(std::string_view key) {
  auto read = optional_value(key);
  if (!read) return read.failure();
  if (!*read) return std::optional<bool>();
  if (!(*read)->is_boolean()) return invalid(key, "key " + std::string(key) + " must be a boolean");
  return std::optional<bool>((*read)->get<bool>());
}

Result<std::vector<std::string>> ArgsReader::text_list(std::string_view key) {
  auto read = value(key);
  if (!read) return read.failure();
  const auto must = [&] {
    return invalid(key, "key " + std::string(key) + " must be an array of strings");
  };
  if (!read->is_array()) return must();
  std::vector<std::string> texts;
  texts.reserve(read->size());
  for (const auto& item : *read) {
    if (!item.is_string()) return must();
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

Result<ByteBuffer> ArgsReader::byte_array(std::string_view key) {
  auto found = find(key);
  if (!found) return found.failure();
  if (!(*found)->bytes) return invalid(key, "the argument was not declared as a byte array");
  auto bytes = std::move(*(*found)->bytes);
  (*found)->bytes.reset();
  if (!bytes) return invalid(key, bytes.error());
  return bytes;
}

}  // namespace vossel
