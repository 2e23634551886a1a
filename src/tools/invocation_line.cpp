#include "tools/invocation_line.h"

#include <array>

#include "base/json_scan.h"

namespace vossel::tools {

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  static const auto table = [] {
    std::array<int, 256> values{};
    values.fill(-1);
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
      values[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    }
    return values;
  }();
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() * 3 / 4);
  unsigned accumulator = 0;
  int bits = 0;
  for (const char c : text) {
    const int value = table[static_cast<unsigned char>(c)];
    if (value < 0) return std::nullopt;
    // Each character adds 6 bits and a byte leaves once 8 are held. "TQ==" loses its padding; T is
    // 19 and Q is 16, giving 1232 in 12 bits, and 1232 >> 4 is 77, the letter M. The 4 bits left
    // over are dropped. Older bits that overflow the accumulator have already been written out.
    accumulator = (accumulator << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xFF));
    }
  }
  return bytes;
}

namespace {

// The arguments `value`, which starts at `value_at` of the line: an object as its text, or a
// string as the Base64 of a binary body.
Result<InvocationArgs> read_args(const std::shared_ptr<const std::string>& line,
                                 std::size_t value_at, std::string_view value) {
  if (value.front() == '{') return InvocationArgs(ArgsText(value, line));
  if (value.front() != '"') {
    return fail("\"args\" must be an object, or a Base64 string for a binary body");
  }
  std::size_t cursor = value_at;
  auto encoded = json_scan::read_string(*line, cursor);
  if (!encoded) return encoded.failure();
  auto bytes = decode_base64(*encoded);
  if (!bytes) return fail("\"args\" as a string must be Base64");
  return InvocationArgs(BinaryBody{std::move(*bytes)});
}

}  // namespace

Result<ParsedLine> parse_line(const std::shared_ptr<const std::string>& line, ParsedLine& parsed) {
  namespace scan = json_scan;
  const std::string_view text = *line;
  std::size_t at = scan::skip_white_space(text, 0);
  if (at >= text.size() || text[at] != '{') {
    return fail("an invocation is a JSON object " + scan::position(text, at));
  }
  auto end = scan::walk_object(
      text, at, [&](std::size_t key_at, std::size_t value_at) -> Result<std::size_t> {
        auto key = scan::read_string(text, key_at);
        if (!key) return key.failure();
        auto value_end = scan::skip_value(text, value_at);
        if (!value_end) return value_end;
        const std::string_view value = text.substr(value_at, *value_end - value_at);
        if (*key == "id") {
          parsed.id = std::string(value);
        } else if (*key == "cmd") {
          if (value.front() != '"') return fail("\"cmd\" must be a string");
          std::size_t cursor = value_at;
          auto name = scan::read_string(text, cursor);
          if (!name) return name.failure();
          parsed.command = std::move(*name);
        } else if (*key == "args") {
          auto args = read_args(line, value_at, value);
          if (!args) return args.failure();
          parsed.args = std::move(*args);
        }
        return *value_end;
      });
  if (!end) return end.failure();
  if (scan::skip_white_space(text, *end) != text.size()) {
    return fail("trailing characters " + scan::position(text, *end));
  }
  if (!parsed.command) return fail("missing field `cmd`");
  return std::move(parsed);
}

}  // namespace vossel::tools
