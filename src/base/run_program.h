#pragma once
// Runs another program to its end or to a deadline, whichever comes first, and keeps the start
// of what it writes on standard output. Used to ask a program a question (its version, say)
// without letting a program that hangs, or one that writes without end, hold up the caller.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace vossel {

struct ProgramLimits {
  // From the start of the program; when it passes, the program and every process it started in
  // its group are killed.
  std::chrono::milliseconds deadline;
  // How much of the output is kept. The rest is still read, so that a long answer cannot stall
  // the program on a full pipe, and then dropped.
  std::size_t output_bytes;
};

struct ProgramRun {
  enum class Ending { exited, signalled, killed_at_deadline };
  Ending ending = Ending::exited;
  // The exit status when the program exited, the signal's number when a signal ended it.
  int code = 0;
  // The start of its standard output, at most ProgramLimits::output_bytes.
  std::string output;
};

// Starts `program` with `arguments` (after the program's own path, which becomes argv[0]), with
// standard input and standard error on /dev/null, in a process group of its own. Fails only when
// the program cannot be started or watched, with the system's text; every ending, the deadline
// included, is a ProgramRun. No process of the run is left behind when it returns, except one
// that left the program's group.
Result<ProgramRun> run_program(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments, ProgramLimits limits);

}  // namespace vossel
