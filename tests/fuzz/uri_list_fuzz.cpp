// The URI list reader of file drops, on any bytes a dragging program may offer: every path it
// gives is absolute and holds no NUL, each came from a line that names a file URI, a list read in
// two pieces gives what the whole gives, and each path written back as a file URI reads back as
// itself.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/uri_list.h"
#include "fuzz/fuzz_support.h"

using namespace vossel;

namespace {

constexpr std::string_view kLocalHost = "studio";

// The URI of `path` with every byte but the separators escaped.
std::string file_uri(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char c : path) {
    if (c == '/') {
      uri += '/';
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    uri += '%';
    uri += kHex[byte >> 4];
    uri += kHex[byte & 0xF];
  }
  return uri;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view list = fuzzing::as_text(data, size);
  const std::vector<std::string> paths = local_paths_from_uri_list(list, kLocalHost);

  for (const std::string& path : paths) {
    fuzzing::expect(path.starts_with('/'), "a path is absolute", path);
    fuzzing::expect(path.find('\0') == std::string::npos, "a path holds no NUL", path);
    const std::vector<std::string> again =
        local_paths_from_uri_list(file_uri(path) + "\r\n", kLocalHost);
    fuzzing::expect(again.size() == 1 && again.front() == path, "a path's own URI reads back",
                    path);
  }
  // A list that gives a path names a file URI, so a drag of it is never handed on as a link.
  if (!paths.empty()) fuzzing::expect(names_file_uris(list), "paths come from file URIs", list);

  // Lines are read one by one: the list split at any line end reads as its two halves.
  if (size > 0) {
    const std::size_t cut = data[0] % (size + 1);
    const std::string_view first = list.substr(0, cut);
    const std::string_view second = list.substr(cut);
    std::vector<std::string> halves = local_paths_from_uri_list(first, kLocalHost);
    const std::vector<std::string> rest = local_paths_from_uri_list(second, kLocalHost);
    halves.insert(halves.end(), rest.begin(), rest.end());
    const std::vector<std::string> joined =
        local_paths_from_uri_list(std::string(first) + "\n" + std::string(second), kLocalHost);
    fuzzing::expect(joined == halves, "a list joined at a line end reads as its halves", list);
  }
  return 0;
}
