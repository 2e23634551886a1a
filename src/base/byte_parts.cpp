/*
 * Reads and writes the table that announces a call's byte arrays, and sorts the raw stream that
 * follows into one buffer per array. A table goes through parse_part_table, which has each key and
 * size decoded and checked; the resulting list sizes the buffers of a PartReceiver. The stream
 * then arrives through feed, or through space followed by filled, and finish hands over the
 * buffers once the byte count matches. The receiver's position is a part index plus an offset,
 * kept so that it never rests on a full part.
 */
#include "base/byte_parts.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include "base/text.h"

namespace vossel {
namespace {

// What encodeURIComponent() leaves as it is.
bool unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::strchr("-_.!~*'()", c) != nullptr;
}

// Accepts both cases, although the encoders below write upper case; -1 marks a character that is
// no hex digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

Result<std::string> decode_key(std::string_view encoded) {
  std::string key;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '%') {
      // Both digits must lie inside the text: in "%2C" the index 0 + 2 is below the size 3, and
      // the digits give 2 * 16 + 12 = 44, a comma. A cut-off "%2" yields -1 and is refused.
      const int high = i + 2 < encoded.size() ? hex_value(encoded[i + 1]) : -1;
      const int low = i + 2 < encoded.size() ? hex_value(encoded[i + 2]) : -1;
      if (high < 0 || low < 0) return fail("a byte array's key holds a broken escape");
      key.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (unreserved(c)) {
      key.push_back(c);
    } else {
      return fail("a byte array's key holds a character that must be escaped");
    }
  }
  if (key.empty()) return fail("a byte array has an empty key");
  // The limit counts decoded bytes, so the encoded form may be up to three times as long.
  if (key.size() > kMaxPartKeyBytes) return fail("a byte array's key is too long");
  // Checked on the whole key because an escape yields a single byte: "%C3%A9" is valid only once
  // both bytes are together.
  if (!text::is_valid_utf8(key)) return fail("a byte array's key is not UTF-8");
  return key;
}

// Each size has one accepted spelling: "0" passes, while "007", "+7" and an empty text fail.
// Digits too large for 64 bits are caught by the error from from_chars.
Result<std::uint64_t> decode_size(std::string_view digits) {
  const bool plain =
      !digits.empty() && (digits.size() == 1 || digits.front() != '0') &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  std::uint64_t size = 0;
  if (plain) {
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size);
    if (error == std::errc() && end == digits.data() + digits.size()) return size;
  }
  return fail("a byte array's length is not a plain decimal number");
}

}  // namespace

Result<std::vector<AnnouncedPart>> parse_part_table(std::string_view table) {
  std::vector<AnnouncedPart> parts;
  std::uint64_t total = 0;
  while (!table.empty()) {
    const std::size_t comma = table.find(',');
    const std::string_view entry = table.substr(0, comma);
    table = comma == std::string_view::npos ? std::string_view() : table.substr(comma + 1);
    // Without this check "a:1," would pass as "a:1", since the loop ends as soon as the rest is
    // empty.
    if (comma != std::string_view::npos && table.empty()) {
      return fail("the table of byte arrays ends with a comma");
    }
    const std::size_t colon = entry.rfind(':');
    if (colon == std::string_view::npos) return fail("a byte array has no length");
    auto key = decode_key(entry.substr(0, colon));
    if (!key) return key.failure();
    auto size = decode_size(entry.substr(colon + 1));
    if (!size) return size.failure();
    const bool repeated = std::any_of(parts.begin(), parts.end(),
                                      [&](const AnnouncedPart& part) { return part.key == *key; });
    if (repeated) return fail("the byte array " + *key + " is given twice");
    if (parts.size() == kMaxParts) {
      return fail("a call carries at most " + std::to_string(kMaxParts) + " byte arrays");
    }
    // The running total never exceeds the limit, so the subtraction cannot wrap; adding first
    // could overflow with a huge size.
    if (*size > kMaxPartBytes - total) {
      return fail("a call's byte arrays hold at most " + std::to_string(kMaxPartBytes) +
                  " bytes in all");
    }
    total += *size;
    parts.push_back(AnnouncedPart{std::move(*key), *size});
  }
  return parts;
}

std::string format_part_table(std::span<const AnnouncedPart> parts) {
  std::string table;
  for (const AnnouncedPart& part : parts) {
    // Even an empty key leaves ":" and a size behind, so the table is empty only before the first
    // part.
    if (!table.empty()) table.push_back(',');
    for (const char c : part.key) {
      if (unreserved(c)) {
        table.push_back(c);
      } else {
        constexpr char kHex[] = "0123456789ABCDEF";
        // The cast keeps bytes from 0x80 up from becoming negative indexes into kHex where char is
        // signed.
        const auto byte = static_cast<unsigned char>(c);
        table.append({'%', kHex[byte >> 4], kHex[byte & 0xF]});
      }
    }
    table.push_back(':');
    table.append(std::to_string(part.size));
  }
  return table;
}

std::string percent_encode(std::string_view text) {
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '%') {
      encoded.push_back(c);
    } else {
      constexpr char kHex[] = "0123456789ABCDEF";
      encoded.append({'%', kHex[byte >> 4], kHex[byte & 0xF]});
    }
  }
  return encoded;
}

PartReceiver::PartReceiver(std::vector<AnnouncedPart> announced) {
  parts_.reserve(announced.size());
  for (AnnouncedPart& part : announced) {
    expected_ += part.size;
    parts_.push_back(BytePart{std::move(part.key),
                              ByteBuffer::uninitialised(static_cast<std::size_t>(part.size))});
  }
  // Parts of length zero at the front are full already and must be passed before space is first
  // asked for.
  skip_full_parts();
}

// A loop, because several empty parts may follow one another. Thanks to it, an empty span from
// space means that every part is full.
void PartReceiver::skip_full_parts() {
  while (current_ < parts_.size() && offset_ == parts_[current_].bytes.size()) {
    ++current_;
    offset_ = 0;
  }
}

std::span<std::uint8_t> PartReceiver::space() {
  if (current_ == parts_.size()) return {};
  return parts_[current_].bytes.writable().subspan(offset_);
}

// The count must not exceed what space returned: a part is recognised as full only when the offset
// equals its size exactly.
void PartReceiver::filled(std::size_t count) {
  offset_ += count;
  received_ += count;
  skip_full_parts();
}

Result<void> PartReceiver::feed(std::span<const std::uint8_t> chunk) {
  while (!chunk.empty()) {
    const std::span<std::uint8_t> free = space();
    if (free.empty()) return fail("the call sent more bytes than its table announced");
    // A chunk may span parts: with sizes 3 and 5, a chunk of 4 puts 3 bytes in the first and 1 in
    // the second, leaving offset_ at 1.
    const std::size_t count = std::min(free.size(), chunk.size());
    std::memcpy(free.data(), chunk.data(), count);
    filled(count);
    chunk = chunk.subspan(count);
  }
  return {};
}

Result<std::vector<BytePart>> PartReceiver::finish() && {
  // The buffers start uninitialised, so a short stream must fail here rather than pass on bytes
  // that were never written.
  if (received_ != expected_) {
    return fail("the call sent " + std::to_string(received_) + " of the " +
                std::to_string(expected_) + " bytes that its table announced");
  }
  return std::move(parts_);
}

}  // namespace vossel
