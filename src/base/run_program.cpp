#include "base/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include "base/file_descriptor.h"
#include "base/file_system.h"

namespace vossel {
namespace {

using Clock = std::chrono::steady_clock;

struct Child {
  pid_t pid = 0;
  // Readable once the child has ended, so that its end and its output are awaited together.
  FileDescriptor ended;
  FileDescriptor output;
};

Result<Child> start(const std::filesystem::path& program,
                    const std::vector<std::string>& arguments) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return fail(store_error(errno));
  Child child;
  child.output = FileDescriptor(pipe_ends[0]);
  FileDescriptor writing(pipe_ends[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writing.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own, so that the deadline also ends what a script started.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  const std::string path = program.native();
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const int spawned =
      posix_spawn(&child.pid, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return fail(store_error(spawned));
  // Through syscall(): this C library's <sys/pidfd.h> gives C++ the wrong linkage.
  child.ended = FileDescriptor(static_cast<int>(syscall(SYS_pidfd_open, child.pid, 0)));
  if (!child.ended) {
    const int error = errno;
    kill(-child.pid, SIGKILL);
    waitpid(child.pid, nullptr, 0);
    return fail(store_error(error));
  }
  return child;
}

// Reads what is in the pipe now; false once it is closed or broken.
bool read_output(int fd, std::string& kept, std::size_t limit) {
  std::array<char, 4096> block{};
  const ssize_t n = read(fd, block.data(), block.size());
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  const std::size_t room = limit - std::min(kept.size(), limit);
  kept.append(block.data(), std::min(room, static_cast<std::size_t>(n)));
  return true;
}

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, 60 * 60 * 1000));
}

// Waits for the child's end while reading its output. True when it ended before the deadline.
bool await_end(Child& child, std::string& kept, ProgramLimits limits, Clock::time_point deadline) {
  bool output_open = true;
  for (;;) {
    std::array<pollfd, 2> watched{pollfd{child.ended.get(), POLLIN, 0},
                                  pollfd{child.output.get(), POLLIN, 0}};
    const int ready = poll(watched.data(), output_open ? 2 : 1, milliseconds_until(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    if (output_open && watched[1].revents != 0) {
      output_open = read_output(child.output.get(), kept, limits.output_bytes);
    }
    if (watched[0].revents != 0) return true;
  }
}

// What the ended child left in the pipe. A process it started may hold the pipe open, so only
// what is there already is taken.
void drain(const Child& child, std::string& kept, std::size_t limit) {
  fcntl(child.output.get(), F_SETFL, O_NONBLOCK);
  for (;;) {
    pollfd waiting{child.output.get(), POLLIN, 0};
    if (poll(&waiting, 1, 0) <= 0) return;
    if (!read_output(child.output.get(), kept, limit)) return;
  }
}

}  // namespace

Result<ProgramRun> run_program(const std::filesystem::path& program,
                               const std::vector<std::string>& arguments, ProgramLimits limits) {
  const auto deadline = Clock::now() + limits.deadline;
  auto child = start(program, arguments);
  if (!child) return child.failure();
  ProgramRun run;
  const bool ended = await_end(*child, run.output, limits, deadline);
  if (ended) drain(*child, run.output, limits.output_bytes);
  // The group goes in either case: what the program left running has no one to answer to.
  kill(-child->pid, SIGKILL);
  int status = 0;
  while (waitpid(child->pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended) {
    run.ending = ProgramRun::Ending::killed_at_deadline;
    run.code = SIGKILL;
  } else if (WIFSIGNALED(status)) {
    run.ending = ProgramRun::Ending::signalled;
    run.code = WTERMSIG(status);
  } else {
    run.code = WEXITSTATUS(status);
  }
  return run;
}

}  // namespace vossel
