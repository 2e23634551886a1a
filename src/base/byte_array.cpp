#include "base/byte_array.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json_decode.h"
#include "base/json_scan.h"

namespace vossel {
namespace {

// Decodes one element the careful way: white space, every JSON value kind and every error.
// The fast loop below hands over to it whenever the text is not the compact digits-and-commas
// form that JSON.stringify produces.
Result<std::uint8_t> decode_element(std::string_view text, std::size_t& at) {
  const std::size_t start = at;
  auto end = json_scan::skip_value(text, at);
  if (!end) return end.failure();
  at = *end;
  const std::string_view token = text.substr(start, *end - start);
  const auto value = nlohmann::json::parse(token, nullptr, /*allow_exceptions=*/false);
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 255) {
    return static_cast<std::uint8_t>(value.get<std::uint64_t>());
  }
  if (value.is_number_integer() && value.get<std::int64_t>() == 0) return std::uint8_t{0};
  if (value.is_number_integer() || value.is_number_unsigned()) {
    return fail("invalid value: integer `" + std::string(token) + "`, expected u8");
  }
  if (value.is_number_float()) {
    return fail("invalid type: floating point `" + std::string(token) + "`, expected u8");
  }
  return json::invalid_type(value, "u8");
}

// Hands the filled part of the buffer over. The count is taken before the buffer is moved: the
// order in which a call's arguments are evaluated is up to the compiler, and one that moved the
// buffer first would measure from a null pointer.
ByteBuffer finish(std::unique_ptr<std::uint8_t[]> data, const std::uint8_t* end) {
  const auto size = static_cast<std::size_t>(end - data.get());
  return ByteBuffer(std::move(data), size);
}

// Every byte value pre-rendered as its decimal digits and a comma ("7,", "42,", "255,"), padded
// to four characters so that the encoder can always copy four and then advance by the length.
struct RenderedByte {
  std::array<char, 4> text{};
  std::uint8_t length = 0;
};

constexpr std::array<RenderedByte, 256> make_rendered_bytes() {
  std::array<RenderedByte, 256> table{};
  for (unsigned value = 0; value < 256; ++value) {
    RenderedByte& entry = table[value];
    std::array<char, 3> digits{};
    std::uint8_t count = 0;
    unsigned rest = value;
    do {
      digits[count++] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0);
    for (std::uint8_t i = 0; i < count; ++i) entry.text[i] = digits[count - 1 - i];
    entry.text[count] = ',';
    entry.length = static_cast<std::uint8_t>(count + 1);
  }
  return table;
}

constexpr std::array<RenderedByte, 256> kRenderedBytes = make_rendered_bytes();

// The failure for a value at `at` that is no array, with the reader's own text for its type.
Failure not_an_array(std::string_view text, std::size_t at) {
  if (at >= text.size()) return fail("EOF while parsing a value " + json_scan::position(text, at));
  auto end = json_scan::skip_value(text, at);
  if (!end) return end.failure();
  const auto value = nlohmann::json::parse(text.substr(at, *end - at), nullptr, false);
  return json::invalid_type(value, "a sequence");
}

// Fast path for "d,", "dd," and "ddd,": four bytes are looked at together, the length of the
// digit run is found from a mask, and the value is computed without branching on it. Only errors
// and unusual forms (white space, a leading zero, the closing bracket) leave the loop; it returns
// where the first element it did not take begins.
const char* decode_plain_elements(const char* p, const char* end, std::uint8_t*& out) {
  while (end - p >= 4) {
    std::uint32_t word;
    std::memcpy(&word, p, 4);
    const std::uint32_t digits = word ^ 0x30303030u;
    // High bit set in every byte that is not a digit 0..9.
    const std::uint32_t not_digit = ((digits + 0x76767676u) | digits) & 0x80808080u;
    if (not_digit == 0) break;  // four digits or more: too large, or junk
    const unsigned length = static_cast<unsigned>(__builtin_ctz(not_digit)) / 8;
    if (length == 0) break;
    const std::uint32_t aligned = digits << (8 * (3 - length));
    const std::uint32_t value =
        (aligned & 0xFF) * 100 + ((aligned >> 8) & 0xFF) * 10 + ((aligned >> 16) & 0xFF);
    const bool leading_zero = length > 1 && (digits & 0xFF) == 0;
    if (value > 255 || leading_zero || p[length] != ',') break;
    *out++ = static_cast<std::uint8_t>(value);
    p += length + 1;
  }
  return p;
}

}  // namespace

ByteBuffer ByteBuffer::uninitialised(std::size_t size) {
  auto data = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  advise_huge_pages(data.get(), size);
  return ByteBuffer(std::move(data), size);
}

void advise_huge_pages(const void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::size_t kWorthAdvising = 8 * 1024 * 1024;
  if (size < kWorthAdvising) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

std::size_t json_byte_array_length(std::span<const std::uint8_t> bytes) {
  // Each byte with its comma, written as comparisons rather than table lookups so that the
  // compiler can vectorise it; the brackets take the place of the last comma and one more.
  std::size_t total = 0;
  for (const std::uint8_t value : bytes) {
    total += 2u + static_cast<unsigned>(value >= 10) + static_cast<unsigned>(value >= 100);
  }
  return bytes.empty() ? 2 : total + 1;
}

void append_json_byte_array(std::string& out, std::span<const std::uint8_t> bytes) {
  // Through a small buffer that stays in the cache, so that the large output is written exactly
  // once, in order.
  constexpr std::size_t kChunkBytes = 8 * 1024;
  // Four characters per byte at most, plus three of slack for the last four-character copy.
  std::array<char, kChunkBytes * 4 + 3> buffer;
  out.push_back('[');
  const std::uint8_t* next = bytes.data();
  const std::uint8_t* const end = next + bytes.size();
  while (next != end) {
    const std::uint8_t* const chunk_end =
        next + std::min<std::size_t>(kChunkBytes, static_cast<std::size_t>(end - next));
    char* cursor = buffer.data();
    for (; next != chunk_end; ++next) {
      const RenderedByte& entry = kRenderedBytes[*next];
      std::memcpy(cursor, entry.text.data(), 4);
      cursor += entry.length;
    }
    out.append(buffer.data(), static_cast<std::size_t>(cursor - buffer.data()));
  }
  // The last byte's comma gives way to the closing bracket.
  if (!bytes.empty()) out.pop_back();
  out.push_back(']');
}

Result<ByteBuffer> decode_byte_array(std::string_view text, std::size_t& at) {
  const auto position = [&](std::size_t offset) { return json_scan::position(text, offset); };
  if (at >= text.size() || text[at] != '[') return not_an_array(text, at);
  // Every element takes at least two characters ("0,"), which bounds the count from above.
  const std::size_t capacity = (text.size() - at) / 2 + 1;
  auto data = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  std::uint8_t* out = data.get();
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin + at + 1;
  for (;;) {
    p = decode_plain_elements(p, end, out);
    // Careful path for one element, then back to the fast loop.
    std::size_t offset = static_cast<std::size_t>(p - begin);
    offset = json_scan::skip_white_space(text, offset);
    if (offset >= text.size()) return fail("EOF while parsing a list " + position(offset));
    if (text[offset] == ']') {
      // Only an empty array may close right after the opening bracket or a comma.
      const std::size_t before = json_scan::skip_white_space(text, at + 1);
      if (before != offset) return fail("trailing comma " + position(offset));
      at = offset + 1;
      return finish(std::move(data), out);
    }
    auto element = decode_element(text, offset);
    if (!element) return element.failure();
    *out++ = *element;
    offset = json_scan::skip_white_space(text, offset);
    if (offset >= text.size()) return fail("EOF while parsing a list " + position(offset));
    if (text[offset] == ']') {
      at = offset + 1;
      return finish(std::move(data), out);
    }
    if (text[offset] != ',') return fail("expected `,` or `]` " + position(offset));
    offset = json_scan::skip_white_space(text, offset + 1);
    if (offset < text.size() && text[offset] == ']') {
      return fail("trailing comma " + position(offset));
    }
    p = begin + offset;
  }
}

}  // namespace vossel
