#pragma once
// A small streaming JSON writer for replies. Keys come out in the order they are written (the
// records' field order), and nothing is built in memory besides the text itself.

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace vossel {

namespace json_detail {

// True when none of the eight bytes is a control character, a quote or a backslash. A byte
// flagged wrongly only sends the caller to the careful loop, which looks again.
inline bool plain_word(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = kOnes * 0x80;
  const std::uint64_t control = (word - kOnes * 0x20) & ~word;
  const std::uint64_t q = word ^ (kOnes * '"');
  const std::uint64_t quote = (q - kOnes) & ~q;
  const std::uint64_t b = word ^ (kOnes * '\\');
  const std::uint64_t backslash = (b - kOnes) & ~b;
  return ((control | quote | backslash) & kHigh) == 0;
}
// How many leading bytes, in whole words of eight, certainly need no escape.
inline std::size_t plain_prefix(std::string_view text) {
  std::size_t plain = 0;
  for (std::size_t words = text.size() / 8; words > 0; --words) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + plain, sizeof word);
    if (!plain_word(word)) break;
    plain += sizeof word;
  }
  return plain;
}

// The escape of one byte that JSON does not take as it is.
inline void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out.append("\\\"");
      break;
    case '\\':
      out.append("\\\\");
      break;
    case '\n':
      out.append("\\n");
      break;
    case '\r':
      out.append("\\r");
      break;
    case '\t':
      out.append("\\t");
      break;
    case '\b':
      out.append("\\b");
      break;
    case '\f':
      out.append("\\f");
      break;
    default: {
      constexpr char kHex[] = "0123456789abcdef";
      const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escaped, sizeof escaped);
    }
  }
}

}  // namespace json_detail

// Appends the text as one JSON string token, quotes included, escaped as general JSON libraries
// escape it: the short escapes where JSON has them, \u00xx for other control characters, and
// every other byte as it is. The text must be valid UTF-8.
inline void append_json_string(std::string& out, std::string_view value) {
  using json_detail::plain_prefix;
  out.push_back('"');
  std::size_t plain_from = 0;
  std::size_t i = 0;
  for (;;) {
    // Names and paths rarely need escapes: skip eight plain bytes at a time.
    i += plain_prefix(value.substr(i));
    while (i < value.size()) {
      const auto c = static_cast<unsigned char>(value[i]);
      if (c < 0x20 || c == '"' || c == '\\') break;
      ++i;
    }
    if (i >= value.size()) break;
    const auto c = static_cast<unsigned char>(value[i]);
    out.append(value.substr(plain_from, i - plain_from));
    plain_from = ++i;
    json_detail::append_escape(out, c);
  }
  out.append(value.substr(plain_from));
  out.push_back('"');
}

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& begin_object() { return open('{'); }
  JsonWriter& end_object() { return close('}'); }
  JsonWriter& begin_array() { return open('['); }
  JsonWriter& end_array() { return close(']'); }

  JsonWriter& key(std::string_view name) {
    separate();
    append_json_string(out_, name);
    out_.push_back(':');
    need_comma_ = false;
    return *this;
  }
  // Text must be valid UTF-8 (texts made from paths go through text::lossy_utf8 first).
  JsonWriter& string(std::string_view value) {
    separate();
    append_json_string(out_, value);
    return *this;
  }
  JsonWriter& integer(std::int64_t value) { return number(value); }
  JsonWriter& unsigned_integer(std::uint64_t value) { return number(value); }
  JsonWriter& boolean(bool value) {
    separate();
    out_.append(value ? "true" : "false");
    return *this;
  }
  JsonWriter& null() {
    separate();
    out_.append("null");
    return *this;
  }
  // A value that is already JSON text, written as it is.
  JsonWriter& json_text(std::string_view value) {
    separate();
    out_.append(value);
    return *this;
  }
  JsonWriter& optional_string(const std::optional<std::string>& value) {
    return value ? string(*value) : null();
  }
  JsonWriter& optional_integer(const std::optional<std::int32_t>& value) {
    return value ? integer(*value) : null();
  }

 private:
  void separate() {
    if (need_comma_) out_.push_back(',');
    need_comma_ = true;
  }
  JsonWriter& open(char bracket) {
    separate();
    out_.push_back(bracket);
    need_comma_ = false;
    return *this;
  }
  JsonWriter& close(char bracket) {
    out_.push_back(bracket);
    need_comma_ = true;
    return *this;
  }
  template <typename Number>
  JsonWriter& number(Number value) {
    separate();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out_.append(digits, end);
    return *this;
  }
  std::string& out_;
  bool need_comma_ = false;
};

// The text as one JSON string token, quotes included.
inline std::string to_json_string(std::string_view text) {
  std::string out;
  JsonWriter(out).string(text);
  return out;
}

}  // namespace vossel
