/*
 * Reads this process's arguments and open descriptors from /proc/self afresh on each call, keeping
 * nothing between calls; the flag test is a search over the parsed arguments.
 */
#include "base/process.h"

#include <dirent.h>
#include <sys/resource.h>

#include <fstream>
#include <iterator>
#include <limits>

namespace vossel::process {

std::vector<std::string> command_line() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Each argument ends with a NUL, the last one included.
  std::vector<std::string> arguments;
  // Empty arguments are kept: "a\0\0b\0" gives "a", "" and "b".
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    arguments.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

bool started_with(const std::string& flag) {
  const auto arguments = command_line();
  // Starts at 1 to pass over the program's name; an unreadable command line gives an empty list
  // and so false.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == flag) return true;
  }
  return false;
}

std::optional<std::size_t> free_descriptors() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return std::nullopt;
  std::size_t open = 0;
  while (const dirent* entry = readdir(folder)) {
    // Leaves out "." and ".."; the other entries are named by descriptor number.
    if (entry->d_name[0] != '.') ++open;
  }
  closedir(folder);
  // The folder's own descriptor was counted while it was open, and is closed now.
  if (open > 0) --open;
  if (limit.rlim_cur == RLIM_INFINITY) return std::numeric_limits<std::size_t>::max();
  const auto most = static_cast<std::size_t>(limit.rlim_cur);
  // The soft limit can be lowered below the number already open, where the unsigned subtraction
  // would wrap to a huge count.
  return most > open ? most - open : 0;
}

}  // namespace vossel::process
