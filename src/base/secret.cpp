/*
 * Fills a buffer from the kernel's random source and spells it out as hex, and separately compares
 * two texts byte by byte.
 */
#include "base/secret.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "base/file_system.h"

namespace vossel {

Result<std::string> random_hex(std::size_t byte_count, std::string_view what) {
  std::vector<unsigned char> random(byte_count);
  std::size_t filled = 0;
  while (filled < random.size()) {
    // A call may give fewer bytes than asked for, so the next one continues after those already
    // filled.
    const ssize_t n = ::getrandom(random.data() + filled, random.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    // Without the system's randomness no secret can be made safe.
    if (n < 0) return fail(std::string(what) + " could not be made: " + store_error(errno));
    filled += static_cast<std::size_t>(n);
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * byte_count);
  for (const unsigned char byte : random) {
    // High half first, so the byte 0x3A becomes "3a".
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 0xF]);
  }
  return text;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // A bit that differs stays set through all later bytes, so only equal texts leave zero.
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace vossel
