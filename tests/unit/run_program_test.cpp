#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/run_program.h"
#include "support/test_app.h"

namespace vossel {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using Ending = ProgramRun::Ending;

stdfs::path script(const testing::TempDir& dir, const std::string& name, const std::string& body) {
  const stdfs::path path = dir.path() / name;
  testing::write_file(path, "#!/bin/sh\n" + body);
  stdfs::permissions(path, stdfs::perms(0755));
  return path;
}

bool alive(pid_t pid) {
  return kill(pid, 0) == 0;
}

TEST(RunProgram, TellsHowTheProgramEndedAndKeepsItsOutput) {
  testing::TempDir dir;
  const stdfs::path program =
      script(dir, "answers", "echo \"$1 and $2\"\necho ignored >&2\nexit \"$3\"\n");
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int code;
  } rows[] = {
      {"success", {"one", "two words", "0"}, 0},
      {"a failing status", {"one", "two words", "3"}, 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto run = run_program(program, row.arguments, {5s, 100});
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->ending, Ending::exited);
    EXPECT_EQ(run->code, row.code);
    // Standard error is not captured, and each argument arrives whole.
    EXPECT_EQ(run->output, "one and two words\n");
  }

  auto signalled =
      run_program(script(dir, "killed", "echo before\nkill -TERM $$\n"), {}, {5s, 100});
  ASSERT_TRUE(signalled) << signalled.error();
  EXPECT_EQ(signalled->ending, Ending::signalled);
  EXPECT_EQ(signalled->code, SIGTERM);
  EXPECT_EQ(signalled->output, "before\n");
}

TEST(RunProgram, KeepsOnlyTheStartOfALongOutputButReadsItAll) {
  testing::TempDir dir;
  // 4 MiB is far more than a pipe holds: unread, it would stall the program until the deadline.
  const stdfs::path program = script(dir, "long", "head -c 4194304 /dev/zero | tr '\\0' x\n");
  auto run = run_program(program, {}, {20s, 10});
  ASSERT_TRUE(run) << run.error();
  // Had the pipe not been read, the program would still be stuck when the deadline came.
  EXPECT_EQ(run->ending, Ending::exited);
  EXPECT_EQ(run->code, 0);
  EXPECT_EQ(run->output, "xxxxxxxxxx");
}

TEST(RunProgram, KillsAProgramThatOutlivesTheDeadlineWithWhatItStarted) {
  testing::TempDir dir;
  const stdfs::path pid_file = dir.path() / "child.pid";
  // The script starts a child of its own that would outlive it, and then never ends. The deadline
  // leaves a loaded machine ample time to get that far.
  const stdfs::path program = script(
      dir, "hangs", "sleep 600 &\necho $! > '" + pid_file.string() + "'\necho early\nwait\n");
  const auto started = std::chrono::steady_clock::now();
  auto run = run_program(program, {}, {3s, 100});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->ending, Ending::killed_at_deadline);
  EXPECT_EQ(run->output, "early\n");
  EXPECT_GE(took, 3s);
  const pid_t child = std::stoi(testing::read_text(pid_file));
  // The killed grandchild is reaped by init a moment later; until then it is a zombie, which
  // kill(0) still finds, so look at its state.
  const stdfs::path state = "/proc/" + std::to_string(child) + "/stat";
  for (int tries = 0; tries < 1000 && stdfs::exists(state); ++tries) {
    const std::string stat = testing::read_text(state);
    if (stat.find(") Z") != std::string::npos) break;
    usleep(10'000);
  }
  EXPECT_TRUE(!stdfs::exists(state) || testing::read_text(state).find(") Z") != std::string::npos)
      << "the program's own child still runs";
  if (alive(child)) kill(child, SIGKILL);
}

TEST(RunProgram, FailsWithTheSystemsTextWhenTheProgramCannotStart) {
  testing::TempDir dir;
  const stdfs::path not_executable = dir.path() / "plain";
  testing::write_file(not_executable, "#!/bin/sh\n");
  const struct {
    const char* name;
    stdfs::path program;
    std::string message;
  } rows[] = {
      {"missing", dir.path() / "missing", "No such file or directory"},
      {"not executable", not_executable, "Permission denied"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto run = run_program(row.program, {}, {5s, 100});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), row.message);
  }
}

}  // namespace
}  // namespace vossel
