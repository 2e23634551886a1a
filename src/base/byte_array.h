#pragma once
// Decoding a JSON array of byte values ("[82,73,70,70,...]") straight into bytes. Whole sample
// files travel this way, up to 500 MiB as almost 2 GB of text, so this is the one place where
// the program's own speed decides how long a download takes to land on disk.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vossel {

// Bytes in a buffer that is allocated once at its largest possible size but only touched as it
// fills: untouched pages of a large allocation cost no memory, so the upper bound is free while
// growing a vector would copy gigabytes.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(std::unique_ptr<std::uint8_t[]> data, std::size_t size)
      : data_(std::move(data)), size_(size) {}
  // A buffer of `size` bytes whose content is left as it is found, for a reader that fills it
  // exactly once. A large one is backed by huge pages where the system offers them.
  static ByteBuffer uninitialised(std::size_t size);
  std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }
  std::span<std::uint8_t> writable() { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

// Fresh memory is paid for page by page on first touch, and on the virtual machines we run on
// that costs more than filling it. Asking for huge pages for a large buffer cuts the number of
// those first touches by a factor of 512. The advice only changes how the memory is backed, never
// its content, so it is safe on any memory that we own and harmless where the system ignores it;
// buffers below a few megabytes are left alone.
void advise_huge_pages(const void* data, std::size_t size);

// The bytes as a JSON array of decimal integers, "[82,73,70]": its length in characters, and the
// text itself appended to `out`. Whole files of hundreds of megabytes are written this way, so
// the writer goes through a table of every byte value's digits.
std::size_t json_byte_array_length(std::span<const std::uint8_t> bytes);
void append_json_byte_array(std::string& out, std::span<const std::uint8_t> bytes);

// Decodes the array that starts at `at` (which must point at '[') and moves `at` past it.
// Values must be JSON integers from 0 to 255; anything else fails with a message that names
// what was found, for example "invalid value: integer `256`, expected u8".
Result<ByteBuffer> decode_byte_array(std::string_view text, std::size_t& at);

}  // namespace vossel
