/*
 * Turns the text of a uri-list into decoded local paths, and tells separately whether it holds a
 * file URI at all. Both public functions split the text with for_each_line and test the scheme
 * with starts_with_file_scheme. Only local_paths_from_uri_list goes on to local_path, which checks
 * the host before it decodes the path; a refused line adds nothing and the rest are still read.
 */
#include "base/uri_list.h"

#include <optional>

#include "base/text.h"

namespace vossel {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_control(char c) {
  // Where char is signed, bytes from 0x80 up are negative and would pass for control characters
  // without the cast.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// The path of one "file:" URI's remainder (after the scheme), or nothing when it does not name a
// file on this machine.
std::optional<std::string> local_path(std::string_view rest, std::string_view local_host) {
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string host = text::ascii_lower(rest.substr(0, slash));
    if (!host.empty() && host != "localhost" && host != text::ascii_lower(local_host)) {
      return std::nullopt;
    }
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  std::string path;
  path.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    // Tested before decoding, so a bare "?" refuses the URI while "%3F" puts a "?" in the name.
    if (c == '?' || c == '#' || is_control(c)) return std::nullopt;
    if (c != '%') {
      path.push_back(c);
      continue;
    }
    if (i + 2 >= rest.size()) return std::nullopt;  // an escape cut short
    const int high = hex_value(rest[i + 1]);
    const int low = hex_value(rest[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    const auto byte = static_cast<char>(high * 16 + low);
    if (byte == '\0' || byte == '/') return std::nullopt;
    path.push_back(byte);
    // With the loop's own step this passes the whole escape, so each is decoded once: "%2541"
    // gives "%41", not "A".
    i += 2;
  }
  return path;
}

constexpr std::string_view kFileScheme = "file:";

bool starts_with_file_scheme(std::string_view line) {
  return line.size() >= kFileScheme.size() &&
         text::ascii_lower(line.substr(0, kFileScheme.size())) == kFileScheme;
}

// Calls `each` with every line of the list, its line end taken off.
template <typename Each>
void for_each_line(std::string_view uri_list, Each each) {
  while (!uri_list.empty()) {
    const std::size_t end = uri_list.find('\n');
    std::string_view line = uri_list.substr(0, end);
    // Without a final line feed the rest of the text is the last line; a final line feed adds no
    // empty line after it.
    uri_list.remove_prefix(end == std::string_view::npos ? uri_list.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    each(line);
  }
}

}  // namespace

std::vector<std::string> local_paths_from_uri_list(std::string_view uri_list,
                                                   std::string_view local_host) {
  std::vector<std::string> paths;
  for_each_line(uri_list, [&](std::string_view line) {
    if (line.empty() || line.starts_with('#') || !starts_with_file_scheme(line)) return;
    if (auto path = local_path(line.substr(kFileScheme.size()), local_host)) {
      paths.push_back(std::move(*path));
    }
  });
  return paths;
}

bool names_file_uris(std::string_view uri_list) {
  bool found = false;
  for_each_line(uri_list, [&](std::string_view line) {
    const std::size_t start = line.find_first_not_of(" \t\f\v\r");
    if (start != std::string_view::npos && starts_with_file_scheme(line.substr(start))) {
      found = true;
    }
  });
  return found;
}

}  // namespace vossel
