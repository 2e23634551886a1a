#include "base/process.h"

#include <fstream>
#include <iterator>

namespace vossel::process {

std::vector<std::string> command_line() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Each argument ends with a NUL, the last one included.
  std::vector<std::string> arguments;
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
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == flag) return true;
  }
  return false;
}

}  // namespace vossel::process
