#pragma once
// Facts about this process that the kernel keeps for it.

#include <string>
#include <vector>

namespace vossel::process {

// The arguments this process was started with, the program's name first, as the kernel
// recorded them; empty when they cannot be read.
std::vector<std::string> command_line();

// True when one of the arguments after the program's name is exactly `flag`.
bool started_with(const std::string& flag);

}  // namespace vossel::process
