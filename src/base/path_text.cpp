/*
 * Handles paths with `/` separators purely as text: the disk is not consulted, so links are not
 * followed and nothing need exist. join and resolve put their parts together and leave the
 * clean-up to normalize. dirname and basename first drop trailing separators, and extname works on
 * the result of basename.
 */
#include "base/path_text.h"

#include <vector>

namespace vossel::path_text {
namespace {

std::string_view without_trailing_separators(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

bool is_absolute(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = is_absolute(path);
  const bool trailing = path.back() == '/';
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      // Takes back the last name kept. With none left, an absolute path drops the `..`, since the
      // root has no parent, while a relative one keeps it: `/../b` gives `/b`, and `a/../../b`
      // gives `../b`.
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!absolute) {
        kept.push_back(component);
      }
      continue;
    }
    kept.push_back(component);
  }
  std::string normalized = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) normalized += '/';
    normalized += kept[i];
  }
  // Appended rather than assigned: GCC 12 at -O3 reports a false overlap (-Wrestrict) for the
  // assignment of a literal here.
  if (normalized.empty()) normalized.push_back('.');
  // A trailing separator survives, so `a/b/../` gives `a/`; the test keeps the root from becoming
  // `//`.
  if (trailing && normalized.back() != '/') normalized += '/';
  return normalized;
}

// A later part that starts with a separator does not restart the path: `a` and `/b` give `a/b`. No
// parts, or only empty ones, give `.`.
std::string join(std::span<const std::string> parts) {
  std::string joined;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += part;
  }
  return normalize(joined);
}

std::string resolve(std::span<const std::string> parts, std::string_view working_folder) {
  std::string resolved;
  // Goes from right to left and stops once the text is absolute, so the last absolute part wins:
  // `/a`, `/b`, `c` gives `/b/c`. The working folder is used when no part is absolute, and must
  // itself be absolute for the result to be so.
  for (auto part = parts.rbegin(); part != parts.rend() && !is_absolute(resolved); ++part) {
    if (part->empty()) continue;
    if (!resolved.empty()) resolved.insert(resolved.begin(), '/');
    resolved.insert(0, *part);
  }
  if (!is_absolute(resolved)) {
    std::string whole(working_folder);
    whole += '/';
    whole += resolved;
    resolved = std::move(whole);
  }
  std::string normalized = normalize(resolved);
  // Unlike normalize and join, the result carries no trailing separator, except for the root.
  if (normalized.size() > 1 && normalized.back() == '/') normalized.pop_back();
  return normalized;
}

std::string dirname(std::string_view path) {
  path = without_trailing_separators(path);
  const std::size_t last = path.rfind('/');
  if (last == std::string_view::npos) return ".";
  std::string_view folder = path.substr(0, last);
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  // Empty here means that the name sat directly under the root, as in `/a`.
  return folder.empty() ? "/" : std::string(folder);
}

std::string basename(std::string_view path, std::optional<std::string_view> suffix) {
  path = without_trailing_separators(path);
  const std::size_t last = path.rfind('/');
  std::string_view name = last == std::string_view::npos ? path : path.substr(last + 1);
  // A name equal to the suffix is kept whole, so `.txt` without `.txt` does not become empty.
  if (suffix && !suffix->empty() && name.size() > suffix->size() && name.ends_with(*suffix)) {
    name.remove_suffix(suffix->size());
  }
  return std::string(name);
}

std::string extname(std::string_view path) {
  const std::string name = basename(path);
  const std::size_t first_other = name.find_first_not_of('.');
  if (first_other == std::string::npos) return "";
  const std::size_t dot = name.rfind('.');
  // Leading dots belong to the name: `.profile` has no extension, `a.tar.gz` has `.gz`, and `a.`
  // has a lone dot.
  if (dot == std::string::npos || dot < first_other) return "";
  return name.substr(dot);
}

}  // namespace vossel::path_text
