#pragma once
// Byte arrays that travel as binary beside the JSON text of a call or of its reply. The JSON text
// holds null where each one belongs; the parts themselves come as one stream of raw bytes, in the
// order of a table that names each part's key and length:
//
//   bytes:104857600,cover:5120
//
// Keys are percent-encoded as a page's encodeURIComponent() leaves them, so that neither ":" nor
// "," can occur inside one. The same table, with the reply's own keys, goes back in front of a
// reply's parts.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_array.h"
#include "base/result.h"

namespace vossel {

// No call may announce more bytes than this in all. It is about what the JSON text road can carry
// at most (a page's string holds at most 2^31-1 characters), so that a command sees every size
// that it could see before and answers a file that is too large with its own message; a hostile
// table cannot make the receiver reserve more. Reserved memory costs nothing until the bytes
// arrive.
inline constexpr std::uint64_t kMaxPartBytes = std::uint64_t{2} << 30;
inline constexpr std::size_t kMaxParts = 64;
inline constexpr std::size_t kMaxPartKeyBytes = 256;

struct AnnouncedPart {
  std::string key;
  std::uint64_t size = 0;
};

// The table's keys decoded and its sizes read. Refuses an empty or repeated key, a key that is
// not UTF-8 or not encoded, a size that is not a plain decimal number, more than kMaxParts
// parts and more than kMaxPartBytes in all, each with a message that says which.
Result<std::vector<AnnouncedPart>> parse_part_table(std::string_view table);
std::string format_part_table(std::span<const AnnouncedPart> parts);

// The text with every byte that is not printable ASCII, and "%" itself, written as %XX, so that
// any UTF-8 text fits an HTTP header and a page's decodeURIComponent() gives it back.
std::string percent_encode(std::string_view text);

struct BytePart {
  std::string key;
  ByteBuffer bytes;
};

// Receives the parts that a table announced, as the raw stream brings them, straight into one
// buffer per part: nothing is copied on the way besides the one write into its final place.
class PartReceiver {
 public:
  explicit PartReceiver(std::vector<AnnouncedPart> announced);

  std::uint64_t expected() const { return expected_; }

  // Copies a chunk of the stream into place; fails when the stream holds more than announced.
  Result<void> feed(std::span<const std::uint8_t> chunk);
  // For a reader that can fill memory itself: the free space of the part being filled (empty
  // once every part is full), and how much of it the reader filled.
  std::span<std::uint8_t> space();
  void filled(std::size_t count);

  // The parts, once the stream has ended; fails when it held fewer bytes than announced.
  Result<std::vector<BytePart>> finish() &&;

 private:
  void skip_full_parts();

  std::vector<BytePart> parts_;
  std::size_t current_ = 0;
  std::size_t offset_ = 0;
  std::uint64_t expected_ = 0;
  std::uint64_t received_ = 0;
};

}  // namespace vossel
