#pragma once
// Facts about this process that the kernel keeps for it.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vossel::process {

// The arguments this process was started with, the program's name first, as the kernel
// recorded them; empty when they cannot be read.
std::vector<std::string> command_line();

// True when one of the arguments after the program's name is exactly `flag`.
bool started_with(const std::string& flag);

// How many more descriptors this process may open before it reaches its limit (the soft
// RLIMIT_NOFILE), counting those open now; nothing when either cannot be read.
std::optional<std::size_t> free_descriptors();

}  // namespace vossel::process
