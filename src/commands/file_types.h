#pragma once
// Which files the program deals in: sample types told by the end of the whole lower-cased name,
// never by content, and the largest file one call may carry.

#include <array>
#include <cstdint>
#include <string_view>

namespace vossel {

inline constexpr std::array<std::string_view, 10> kAllowedDownloadExtensions = {
    ".wav", ".mp3", ".flac", ".aiff", ".ogg", ".zip", ".mid", ".midi", ".vstpreset", ".aupreset"};

// 500 MiB; a file of exactly this size is allowed.
inline constexpr std::uint64_t kMaxDownloadBytes = 524'288'000;

// `lowered` must already be lower-cased with the full Unicode mapping (text::to_lower).
inline bool has_allowed_extension(std::string_view lowered) {
  for (const auto extension : kAllowedDownloadExtensions) {
    if (lowered.ends_with(extension)) return true;
  }
  return false;
}

}  // namespace vossel
