/*
 * Checks JSON text by moving a byte offset over it, so values are located without being copied.
 * Each skip function takes the offset where its token starts and returns the offset just past it,
 * or a failure that its callers hand straight up. Arrays and objects recurse through skip_at_depth
 * and skip_nested, with objects going by way of walk_object, and the depth passed along bounds
 * that recursion. Separate flat scans measure nesting without recursion, so they can run on text
 * of any depth before anything recursive does.
 */
#include "base/json_scan.h"

#include <nlohmann/json.hpp>

namespace vossel::json_scan {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

Failure error_at(std::string_view text, std::size_t at, std::string_view what) {
  return fail(std::string(what) + " " + position(text, at));
}

// Expects `at` on the opening quote. Bytes from 0x80 up pass unexamined, since the unsigned cast
// keeps them from looking like control characters.
Result<std::size_t> skip_string(std::string_view text, std::size_t at) {
  ++at;  // opening quote
  while (at < text.size()) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '"') return at + 1;
    if (c < 0x20) return error_at(text, at, "control character while parsing a string");
    if (c == '\\') {
      // A lone backslash at the very end leaves the loop and is reported as an unfinished string.
      if (at + 1 >= text.size()) break;
      const char escape = text[at + 1];
      if (escape == 'u') {
        // Requires four hex digits after the `u`. Whether surrogates pair up is not looked at
        // here; read_string leaves that to the library.
        for (std::size_t i = 2; i < 6; ++i) {
          if (at + i >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[at + i]))) {
            return error_at(text, at, "invalid escape");
          }
        }
        at += 6;
        continue;
      }
      if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos) {
        return error_at(text, at, "invalid escape");
      }
      at += 2;
      continue;
    }
    ++at;
  }
  return error_at(text, text.size(), "EOF while parsing a string");
}

Result<std::size_t> skip_number(std::string_view text, std::size_t at) {
  const std::size_t start = at;
  if (at < text.size() && text[at] == '-') ++at;
  if (at >= text.size() || !is_digit(text[at])) return error_at(text, start, "invalid number");
  // A leading zero ends the integer part. For `012` the scan returns just past the `0`, and a
  // surrounding array or object then fails on the `1`, where it wants a comma or a closing
  // bracket.
  if (text[at] == '0') {
    ++at;
  } else {
    while (at < text.size() && is_digit(text[at])) ++at;
  }
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (at >= text.size() || !is_digit(text[at])) return error_at(text, start, "invalid number");
    while (at < text.size() && is_digit(text[at])) ++at;
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (at >= text.size() || !is_digit(text[at])) return error_at(text, start, "invalid number");
    while (at < text.size() && is_digit(text[at])) ++at;
  }
  return at;
}

Result<std::size_t> skip_literal(std::string_view text, std::size_t at, std::string_view word) {
  if (text.substr(at, word.size()) != word) return error_at(text, at, "expected value");
  return at + word.size();
}

Result<std::size_t> skip_nested(std::string_view text, std::size_t at, std::size_t depth);

// `depth` counts the arrays and objects around the value, whereas skip_nested receives the level
// of the container itself, hence the + 1. With depth 1, `[[5]]` opens levels 2 and 3, and the 5 is
// checked at depth 3.
Result<std::size_t> skip_at_depth(std::string_view text, std::size_t at, std::size_t depth) {
  if (at >= text.size()) return error_at(text, at, "EOF while parsing a value");
  switch (text[at]) {
    case '"':
      return skip_string(text, at);
    case '[':
    case '{':
      return skip_nested(text, at, depth + 1);
    case 't':
      return skip_literal(text, at, "true");
    case 'f':
      return skip_literal(text, at, "false");
    case 'n':
      return skip_literal(text, at, "null");
    default:
      if (text[at] == '-' || is_digit(text[at])) return skip_number(text, at);
      return error_at(text, at, "expected value");
  }
}

Result<std::size_t> skip_nested(std::string_view text, std::size_t at, std::size_t depth) {
  // Tested before going deeper, so the recursion is bounded whatever the text holds: level 512
  // passes and level 513 fails.
  if (depth > kMaxNesting) return error_at(text, at, "recursion limit exceeded");
  if (text[at] == '{') {
    return walk_object(text, at, [&](std::size_t, std::size_t value_at) {
      return skip_at_depth(text, value_at, depth);
    });
  }
  at = skip_white_space(text, at + 1);
  if (at < text.size() && text[at] == ']') return at + 1;
  for (;;) {
    auto value_end = skip_at_depth(text, at, depth);
    if (!value_end) return value_end;
    at = skip_white_space(text, *value_end);
    if (at >= text.size()) return error_at(text, at, "EOF while parsing a list");
    if (text[at] == ']') return at + 1;
    if (text[at] != ',') return error_at(text, at, "expected `,` or `]`");
    at = skip_white_space(text, at + 1);
    if (at < text.size() && text[at] == ']') return error_at(text, at, "trailing comma");
  }
}

// Where the key of the argument object's member that holds offset `inside` starts, or npos when
// the text is no object or `inside` lies outside every member's value.
std::size_t top_level_key_before(std::string_view text, std::size_t inside) {
  std::size_t at = skip_white_space(text, 0);
  if (at >= text.size() || text[at] != '{') return std::string_view::npos;
  std::size_t key = std::string_view::npos;
  std::size_t depth = 0;
  bool in_string = false;
  bool expect_key = false;
  // Only a string that opens at depth 1 after the outer brace or a comma is a key; expect_key is
  // cleared by it, so a string value is not mistaken for one. In `{"a":"x","b":[[`, with `inside`
  // at 14, the key moves from offset 1 to 9 and stays there.
  for (; at < inside && at < text.size(); ++at) {
    const char c = text[at];
    if (in_string) {
      if (c == '\\') {
        ++at;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      if (depth == 1 && expect_key) key = at;
      expect_key = false;
    } else if (c == '[' || c == '{') {
      ++depth;
      expect_key = depth == 1;
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    } else if (c == ',' && depth == 1) {
      expect_key = true;
    }
  }
  return key;
}

}  // namespace

std::size_t find_nesting_over(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (in_string) {
      if (c == '\\') {
        ++at;  // an escaped character never ends the string
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 1, `{"a":[1]}` returns 5, the offset of the inner bracket.
      if (++depth > limit) return at;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string_view::npos;
}

ArgumentNesting argument_nesting(std::string_view text) {
  const std::size_t over = find_nesting_over(text, kMaxNesting);
  if (over == std::string_view::npos) return {};
  ArgumentNesting found{Nesting::too_deep, std::nullopt};
  std::size_t key_at = top_level_key_before(text, over);
  if (key_at != std::string_view::npos) {
    // A key that cannot be read leaves `key` empty, but the result still says too_deep.
    if (auto key = read_string(text, key_at)) found.key = std::move(*key);
  }
  return found;
}

std::string position(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "at line " + std::to_string(line) + " column " + std::to_string(offset - line_start + 1);
}

std::size_t skip_white_space(std::string_view text, std::size_t at) {
  while (at < text.size() &&
         (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) {
    ++at;
  }
  return at;
}

Result<std::size_t> skip_value(std::string_view text, std::size_t at, std::size_t levels_above) {
  // Each level is a few frames of recursion; the limit keeps them a small part of any stack.
  return skip_at_depth(text, at, levels_above);
}

Result<std::string> read_string(std::string_view text, std::size_t& at) {
  auto end = skip_string(text, at);
  if (!end) return end.failure();
  const std::string_view token = text.substr(at, *end - at);
  at = *end;
  if (token.find('\\') == std::string_view::npos) {
    return std::string(token.substr(1, token.size() - 2));
  }
  // Escapes (surrogate pairs included) are rare in keys and names; the library does them right.
  auto parsed = nlohmann::json::parse(token, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_string()) return fail("invalid string " + position(text, at));
  return parsed.get<std::string>();
}

Result<std::size_t> walk_object(std::string_view text, std::size_t at, void* context,
                                MemberVisitor visit) {
  at = skip_white_space(text, at + 1);
  if (at < text.size() && text[at] == '}') return at + 1;
  for (;;) {
    if (at >= text.size() || text[at] != '"') return error_at(text, at, "key must be a string");
    const std::size_t key_at = at;
    auto key_end = skip_string(text, at);
    if (!key_end) return key_end;
    at = skip_white_space(text, *key_end);
    if (at >= text.size() || text[at] != ':') return error_at(text, at, "expected `:`");
    // The value's offset may equal the text's size, as after `{"a":`, so the visitor has to check
    // it before reading. The walk resumes at whatever offset the visitor returns. Keys are neither
    // unescaped nor compared, so a duplicate key is visited again.
    auto value_end = visit(context, key_at, skip_white_space(text, at + 1));
    if (!value_end) return value_end;
    at = skip_white_space(text, *value_end);
    if (at >= text.size()) return error_at(text, at, "EOF while parsing an object");
    if (text[at] == '}') return at + 1;
    if (text[at] != ',') return error_at(text, at, "expected `,` or `}`");
    at = skip_white_space(text, at + 1);
    // Without this test, `{"a":1,}` would still fail at the top of the loop, but with the less
    // helpful message about keys.
    if (at < text.size() && text[at] == '}') return error_at(text, at, "trailing comma");
  }
}

}  // namespace vossel::json_scan
