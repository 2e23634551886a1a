#pragma once
// The one table of everything a page can call: the nine commands and every facility operation,
// one row each, with who may call it, the thread it runs on, how its arguments read, its handler
// and how its reply travels. Both roads of the bridge, the command runner and the tests hand
// every invocation to Registry::handle() (or open_stream() for a row that answers with lines),
// which checks the caller, finds the row in one step and answers exactly once.
//
// The table is data: a build-time tool can list every row's name, callers, declared arguments
// and reply kind from operations().

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "base/file_descriptor.h"
#include "base/invocation.h"
#include "commands/app.h"
#include "config/security.h"
#include "platform/page_services.h"
#include "registry/args.h"
#include "update/updater.h"

namespace asio {
class thread_pool;
}

namespace vossel {

class StoreAutosave;
class UpdaterWorker;

// Who may call a row. The facilities this app does not offer are rows that nobody may call, so
// that a page learns of them as of any operation the permission rule does not grant.
enum class Callers { permitted_pages, nobody };

enum class Runs {
  main_thread,   // at once, on the thread that handles the call; returns before handle() does
  worker_pool,   // as a task of the pool: may block on files or dialogs, any number at once
  store_thread,  // on the one store thread, in the order of arrival, with the automatic saves
  updater,       // on the updater's worker, one operation at a time for the whole app
};

enum class ReplyKind {
  value,  // one JSON value or one message
  lines,  // a stream of JSON lines that stays open (events, update progress)
  bytes,  // one value whose byte arrays travel as binary on the roads that carry them
};

// The road a call came by, which decides how its caller is checked.
enum class CallRoad {
  // The bridge's own script world, which exists only in frames whose origin may call: the
  // calling window alone is checked. The command runner and the tests call this way too.
  bridge_world,
  // The app's scheme, where the browser-set Origin header names the calling frame's origin.
  scheme,
};

struct Caller {
  CallRoad road = CallRoad::bridge_world;
  // The scheme request's Origin header; the local pages' own requests carry none.
  std::optional<std::string> origin_header = std::nullopt;
};

// One call as a handler sees it. The arguments are read through `args`; a handler that answers
// later (a dialog) takes `invocation.responder` and answers through it.
struct Call {
  App& app;
  platform::PageServices& page;
  const platform::AppDescription& about;
  Invocation& invocation;
  ArgsReader& args;
  // Only on the store thread.
  StoreAutosave* autosave = nullptr;
  // Only on the updater's worker.
  update::Updater* updater = nullptr;
  update::DownloadProgress* progress = nullptr;
  const std::atomic<bool>* cancel = nullptr;
  // Only for a lines row, and null when the app has no updater.
  UpdaterWorker* updater_worker = nullptr;
};

struct Operation {
  // A command's name, or "<facility>.<operation>" as the page's path names it; "<facility>.*"
  // stands for every operation of a facility not offered.
  std::string_view name;
  Callers callers;
  Runs runs;
  // The arguments' keys that a byte array may travel in; the reader reads every other key as
  // JSON.
  std::span<const DeclaredArg> args;
  ArgTexts texts;
  ReplyKind reply;
  // For value and bytes rows.
  Reply (*run)(Call& call) = nullptr;
  // For lines rows: the read end of the stream, or the reason none was opened.
  Result<FileDescriptor> (*open)(Call& call) = nullptr;
  // For a worker_pool row whose answer is often in memory already: tried first, on the thread
  // that handles the call, where it must never wait (no file, no lock that is not free at once).
  // It answers, or gives nullopt and the row runs on the pool as always. A call answered so
  // saves the two hand-overs between threads, which cost more than such a read itself.
  std::optional<Reply> (*at_once)(Call& call) = nullptr;
};

// Everything a page can call, in the order the document lists them.
std::span<const Operation> operations();

struct RegistryServices {
  SecurityConfig security;
  platform::PageServices page = platform::no_page_services();
  platform::AppDescription about;
  // None when the app has no updater: its operations are then unknown names.
  std::optional<update::UpdaterSettings> updater;
};

class Registry final {
 public:
  Registry(App& app, RegistryServices services, std::size_t worker_threads = default_workers());
  // Waits for the running tasks, saves the stores whose automatic save is still due, and ends
  // the store thread.
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // The row of `name`, compared exactly (case included), or null.
  static const Operation* find(std::string_view name);

  // The caller check for a call the road holds back (a ticket whose bytes follow): the reply
  // that refuses it, or nullopt when it may go on.
  std::optional<Reply> refusal(const Invocation& invocation, const Caller& caller) const;

  // Starts the call; answers exactly once, refused callers and unknown names included. Call it
  // on the main thread.
  void handle(Invocation invocation, const Caller& caller = {});

  // For a row that answers with lines: the stream's read end, or the one message that refuses
  // the call. Main thread.
  Result<FileDescriptor> open_stream(Invocation invocation, const Caller& caller);

  // Saves at once every store whose automatic save is still due, after the store operations
  // already started, and returns when that is done.
  void save_pending();

  static std::size_t default_workers();

 private:
  struct Threads;
  void run_now(const Operation& row, Invocation& invocation, StoreAutosave* autosave);
  // True when the row's at_once answered the call.
  bool answered_at_once(const Operation& row, Invocation& invocation);

  App& app_;
  RegistryServices services_;
  std::unique_ptr<Threads> threads_;
};

}  // namespace vossel
