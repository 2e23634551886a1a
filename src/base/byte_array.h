#pragma once
// Decoding a JSON array of byte values ("[82,73,70,70,...]") straight into bytes. Whole sample
// files travel this way, up to 500 MiB as almost 2 GB of text, so this is the one place where
// the program's own speed decides how long a download takes to land on disk.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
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
  std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

// Decodes the array that starts at `at` (which must point at '[') and moves `at` past it.
// Values must be JSON integers from 0 to 255; anything else fails with a message that names
// what was found, for example "invalid value: integer `256`, expected u8".
Result<ByteBuffer> decode_byte_array(std::string_view text, std::size_t& at);

}  // namespace vossel
