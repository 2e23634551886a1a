#pragma once
// The facilities' page operations that the command core answers, because they work on the
// app's own state: the key-value stores ("store.<operation>"), which pages share with the
// commands, and the paths ("path.<operation>"), which come from the same standard folders as
// the commands'. One row per operation, read top to bottom like the command table.

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/invocation.h"
#include "commands/app.h"
#include "registry/dispatcher.h"

namespace vossel {

class StoreAutosave;

// One call of a page operation: the app and the argument object (anything else reads as not
// an object).
struct PageCall {
  App& app;
  const nlohmann::json& args;
  // Only for the store operations, which run on the store thread that owns it.
  StoreAutosave* autosave = nullptr;
};

struct PageOperation {
  std::string_view name;  // "<facility>.<operation>", as the page's path names it
  // worker_pool: on the store thread, one at a time in the order of arrival, so that calls a
  // page makes without waiting change a store in the order it made them. calling_thread: at
  // once, on the thread that handles the call (the shell's main thread).
  Runs runs;
  Reply (*run)(PageCall& call);
};

class PageOperations final {
 public:
  explicit PageOperations(App& app);
  // Saves the stores whose automatic save is still due, then ends the store thread.
  ~PageOperations();
  PageOperations(const PageOperations&) = delete;
  PageOperations& operator=(const PageOperations&) = delete;

  // Starts the operation named by the invocation; answers exactly once, a name not in the table
  // with unknown_command().
  void handle(Invocation invocation);

  // Saves at once every store whose automatic save is still due, after the store operations
  // already started, and returns when that is done.
  void save_pending();

 private:
  struct StoreThread;
  App& app_;
  std::unique_ptr<StoreThread> store_thread_;
};

}  // namespace vossel
