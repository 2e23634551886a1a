/*
 * Reads a command's named arguments from the JSON text of a call. The constructor scans the text
 * once, noting where each top-level value lies and decoding the declared byte arrays on the way.
 * It does not report errors itself: a binary body or a failed scan is remembered, and find() turns
 * it into a failure when an argument is asked for. The other values are parsed only on request,
 * from their noted range.
 */
#include "lib/args.h"

#include "base/json_decode.h"
#include "base/json_scan.h"

namespace vossel {

ArgsReader::ArgsReader(std::string_view command, const InvocationArgs& args,
                       std::span<const ArgSpec> declared)
    : command_(command) {
  if (const auto* body = std::get_if<BinaryBody>(&args)) {
    (void)body;
    binary_body_ = true;
    return;
  }
  text_ = std::get<ArgsText>(args).view();
  scan(declared);
}

// Walks the top level of the object and notes each value as a half-open range: in {"a":1,"b":[2]},
// a gets 5 to 6 and b gets 11 to 14. The first error ends the scan, and find() then reports it for
// every key, even one already stored.
void ArgsReader::scan(std::span<const ArgSpec> declared) {
  std::size_t at = json_scan::skip_white_space(text_, 0);
  if (at >= text_.size()) {
    scan_error_ = "EOF while parsing a value " + json_scan::position(text_, at);
    return;
  }
  if (text_[at] != '{') {
    // The whole value is skipped first, so that broken syntax is reported as such and only a
    // complete value, such as [1], as the wrong type.
    auto end = json_scan::skip_value(text_, at);
    if (!end) {
      scan_error_ = end.error();
      return;
    }
    const auto value = nlohmann::json::parse(text_.substr(at, *end - at), nullptr, false);
    scan_error_ = json::invalid_type(value, "a map").message;
    return;
  }
  at = json_scan::skip_white_space(text_, at + 1);
  if (at < text_.size() && text_[at] == '}') {
    at = at + 1;
  } else {
    for (;;) {
      if (at >= text_.size() || text_[at] != '"') {
        scan_error_ = "key must be a string " + json_scan::position(text_, at);
        return;
      }
      auto key = json_scan::read_string(text_, at);
      if (!key) {
        scan_error_ = key.error();
        return;
      }
      at = json_scan::skip_white_space(text_, at);
      if (at >= text_.size() || text_[at] != ':') {
        scan_error_ = "expected `:` " + json_scan::position(text_, at);
        return;
      }
      at = json_scan::skip_white_space(text_, at + 1);
      // A repeated key replaces the earlier value, as in any JSON object.
      Found found{at, at, std::nullopt};
      bool decoded = false;
      for (const auto& declared_arg : declared) {
        if (declared_arg.kind != ArgKind::byte_array || declared_arg.key != *key) continue;
        // Decoding advances a copy of the position, so a failed attempt leaves `at` on the value's
        // first character for skip_value below.
        std::size_t after = at;
        auto bytes = decode_byte_array(text_, after);
        if (bytes) {
          found.end = after;
          found.bytes = std::move(bytes);
          decoded = true;
        } else {
          // Keep the decoder's message for this key, and find the value's end the careful way
          // so that the other arguments can still be read.
          found.bytes = std::move(bytes);
        }
      }
      if (!decoded) {
        auto end = json_scan::skip_value(text_, at);
        if (!end) {
          scan_error_ = end.error();
          return;
        }
        found.end = *end;
      }
      at = json_scan::skip_white_space(text_, found.end);
      found_.insert_or_assign(std::move(*key), std::move(found));
      if (at >= text_.size()) {
        scan_error_ = "EOF while parsing an object " + json_scan::position(text_, at);
        return;
      }
      if (text_[at] == '}') {
        ++at;
        break;
      }
      if (text_[at] != ',') {
        scan_error_ = "expected `,` or `}` " + json_scan::position(text_, at);
        return;
      }
      // A comma must be followed by another key: {"a":1,} returns to the key check with `}` and
      // fails there.
      at = json_scan::skip_white_space(text_, at + 1);
    }
  }
  at = json_scan::skip_white_space(text_, at);
  if (at != text_.size()) scan_error_ = "trailing characters " + json_scan::position(text_, at);
}

Failure ArgsReader::invalid(std::string_view key, const std::string& reason) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
              "`: " + reason);
}

// The order matters: with a binary body or a failed scan, found_ is empty or incomplete, and a
// lookup would wrongly call the key missing. The pointer is mutable so that byte_array() can take
// the bytes out of the entry.
Result<ArgsReader::Found*> ArgsReader::find(std::string_view key) {
  if (binary_body_) {
    return invalid(key, "command " + std::string(command_) + " expected a value for key " +
                            std::string(key) + " but the IPC call used a bytes payload");
  }
  if (scan_error_) return invalid(key, *scan_error_);
  const auto found = found_.find(key);
  if (found == found_.end()) {
    return invalid(
        key, "command " + std::string(command_) + " missing required key " + std::string(key));
  }
  return &found->second;
}

Result<nlohmann::json> ArgsReader::value(std::string_view key) {
  auto found = find(key);
  if (!found) return found.failure();
  const std::string_view token = text_.substr((*found)->begin, (*found)->end - (*found)->begin);
  auto parsed = nlohmann::json::parse(token, nullptr, /*allow_exceptions=*/false);
  // The scan has checked the syntax; what the library still refuses is invalid UTF-8.
  if (parsed.is_discarded()) return invalid(key, "invalid unicode in string");
  return parsed;
}

Result<std::string> ArgsReader::string(std::string_view key) {
  return decoded(key, json::decode_string);
}

// The optional tells whether the key was declared as a byte array, the result inside it whether
// decoding worked. Moving from an optional leaves it engaged, hence the reset; the bytes can be
// taken once, and a second call is refused.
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
