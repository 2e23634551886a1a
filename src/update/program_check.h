#pragma once
// Whether the program of a new version is one this machine runs. An update whose program cannot
// start would strand the user: the app, and the updater in it, could no longer start to mend it.

#include <chrono>
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace vossel::update {

// How long the new version's program may take to answer --version before the install takes it
// for one that does not run here; it is killed then. A program that runs answers within
// milliseconds, since it answers before it opens a window.
inline constexpr std::chrono::seconds kVersionAnswerTimeout{5};

// How many scripts in a row, the program included, the kernel follows to reach an ELF program;
// a longer chain it refuses to start.
inline constexpr int kScriptChainLimit = 5;

// Judges `program` as the kernel would before it starts it, without starting it: an ELF program
// for the running program's word size, byte order and processor (whose loader, when it names
// one, exists and may be run), or a script whose first line is "#!" and the absolute path of an
// interpreter that is itself such a program. The failure says what is wrong, with `shown` (the
// program's name) as its subject.
Result<void> judge_program(const std::filesystem::path& program, std::string_view shown);

// judge_program, then the program itself must answer `--version` with
// "vossel-rovaru <version>" within kVersionAnswerTimeout.
Result<void> check_program_runs(const std::filesystem::path& program, std::string_view version);

}  // namespace vossel::update
