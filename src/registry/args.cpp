#include "registry/args.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "base/file_system.h"
#include "base/json_decode.h"
#include "base/json_scan.h"
#include "registry/arg_rules.h"

namespace vossel {
namespace {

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

using namespace arg_rules;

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
  auto end = json_scan::walk_object(text_, at, [&](std::size_t key_at, std::size_t value_at) {
    return scan_member(declared, key_at, value_at);
  });
  if (!end) {
    scan_error_ = end.error();
    return;
  }
  at = json_scan::skip_white_space(text_, *end);
  if (at != text_.size()) scan_error_ = "trailing characters " + json_scan::position(text_, at);
}

Result<std::size_t> ArgsReader::scan_member(std::span<const DeclaredArg> declared,
                                            std::size_t key_at, std::size_t value_at) {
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

Result<ArgObject> ArgsReader::object(std::string_view key, std::string_view wanted) {
  auto read = optional_object(key, wanted);
  if (!read) return read.failure();
  if (!*read) return messages_.missing(key, key);
  return std::move(**read);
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
