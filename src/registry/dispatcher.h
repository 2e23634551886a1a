#pragma once
// The command dispatcher: the table of the nine commands, and the one place that turns an
// invocation into exactly one reply.

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "base/invocation.h"
#include "commands/app.h"
#include "registry/args.h"

namespace asio {
class thread_pool;
}

namespace vossel {

enum class Runs {
  worker_pool,     // may block on files or dialogs; runs as a task, any number at once
  calling_thread,  // runs to its end before the dispatcher returns (the main thread)
};

struct Command {
  std::string_view name;
  Runs runs;
  // The arguments in the order they are read; the first missing or bad one decides the reply.
  std::span<const DeclaredArg> args;
  Reply (*run)(App& app, ArgsReader& args, Invocation& invocation);
};

// Every command the pages may call.
std::span<const Command> command_table();

class Dispatcher final {
 public:
  explicit Dispatcher(App& app, std::size_t worker_threads = default_worker_threads());
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Starts the command. Returns false, leaving the invocation unanswered and untouched, when
  // the name is not in the table (compared exactly, case included).
  bool dispatch(Invocation& invocation);

  // dispatch(), answering an unknown name with unknown_command().
  void handle(Invocation invocation);

  static std::size_t default_worker_threads();

 private:
  App& app_;
  std::unique_ptr<asio::thread_pool> workers_;
};

}  // namespace vossel
