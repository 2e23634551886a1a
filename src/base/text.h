#pragma once
// Text rules shared by every command: Unicode lower-casing, white space, and turning file-system
// names (arbitrary bytes) into text.

#include <filesystem>
#include <string>
#include <string_view>

namespace vossel::text {

// Full Unicode lower-case mapping of the whole string (root locale), so that for example "İ"
// becomes "i̇" and "Σ" at the end of a word becomes "ς". Invalid UTF-8 comes out as U+FFFD.
std::string to_lower(std::string_view utf8);

// True when every byte is below 0x80. Most names are plain ASCII, and for those the text rules
// reduce to byte operations.
bool is_ascii(std::string_view text);

// Lower-cases A to Z only; every other byte is kept.
std::string ascii_lower(std::string_view text);
void append_ascii_lower(std::string& out, std::string_view text);

// Removes characters with the Unicode White_Space property from both ends.
std::string_view trim(std::string_view utf8);

// True when nothing but Unicode white space is in the text (the empty text included).
bool is_blank(std::string_view utf8);

// Turns bytes into valid UTF-8, replacing every maximal invalid subsequence by one U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

inline std::string path_to_text(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

}  // namespace vossel::text
