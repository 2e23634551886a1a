#pragma once
// The one table of everything a page can call: the nine commands and every facility operation,
// one row each, with who may call it, the thread it runs on, how its arguments read, its handler
// and how its reply travels. Both roads of the bridge, the command runner and the tests hand
// every invocation to Registry::handle() (or open_stream() for a row that answers with lines),
// which checks the caller, finds the row in one step and answers exactly once.
//
// The table is data, and it says how a page calls each row too: the build-time tool
// vossel-page-api writes from operations() the page-side methods that only forward, the
// TypeScript declarations of the bridge object and the document's list of operations.

#include <array>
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
#include "registry/call.h"
#include "update/updater.h"

namespace asio {
class thread_pool;
}

namespace vossel {

class StoreAutosave;

// Who may call a row. The facilities this app does not offer are rows that nobody may call, so
// that a page learns of them as of any operation the permission rule does not grant.
enum class Callers { permitted_pages, nobody };

enum class Runs {
  main_thread,   // at once, on the thread that handles the call; returns before handle() does
  worker_pool,   // as a task of the pool: may block on files, never on the user
  store_thread,  // on the one store thread, in the order of arrival, with the automatic saves
  updater,       // on the updater's worker, one operation at a time for the whole app
  // On a thread of its own, for a row that waits on the user (the folder dialog): the pool has a
  // fixed number of workers, and a page that opened more such dialogs than that at once would
  // otherwise leave none for the other commands until the user closed them.
  own_thread,
};

// Whether a row is there in every app, or only in one that has an updater: without one, the
// updater's operations are unknown names.
enum class Offered { always, with_updater };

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

// What the road named: one of the nine commands (invoke's roads) or a facility's operation (the
// facility objects' roads). A name of the other kind is unknown there, so that invoke reaches the
// commands alone. The command runner and the tests name either.
enum class Named { command, operation, either };

struct Caller {
  CallRoad road = CallRoad::bridge_world;
  // The scheme request's Origin header; the local pages' own requests carry none.
  std::optional<std::string> origin_header = std::nullopt;
  Named named = Named::either;
};

// The page's side of a row: what a page calls to reach it. A build-time tool writes from these
// the page-side methods that only forward, the TypeScript declarations of the bridge object and
// the document's list of operations, so that none of them can drift from the table.

// Who writes a page method's body.
enum class Body {
  // The tool: the method builds the arguments from its parameters, as the page gave them, and
  // calls the operation.
  forwarded,
  // The bridge's own script, because the method does more than forward (it keeps a handle or a
  // listener, or reads a stream); the row still declares its signature.
  hand_written,
};

// How a forwarded method's parameters become the call's arguments.
enum class Sends {
  by_name,  // each parameter under its own name as the key; one left out is absent
  whole,    // the one parameter is the argument object itself (left out: no arguments)
  // No parameter: the method stands once for each value of a set (see page_api.h), its name
  // taking the value in place of "*", and sends the value under one key.
  each_value,
};

// The most page methods one row declares (event.stream has four: event.listen, event.once and
// the store object's onChange and onKeyChange). A row with more fails to compile, with "a row
// has more page methods than the table holds".
inline constexpr std::size_t kMaxPageMethods = 4;

struct PageMethod {
  // The method's TypeScript signature as the page calls it: "(path: string): string" for the
  // row's own operation in camel case on the row's facility ("window.inner_size" is
  // window.innerSize), or with the method's place in front: "<facility>.<method>" on the bridge
  // object, "<Type>.<method>" (a capital first letter) on an object the bridge hands out, such
  // as the store object that store.load gives ("Store.set(key: string, value: unknown): null").
  // Type parameters may follow the name ("event.listen<T = unknown>(...)").
  std::string_view signature;
  Body body = Body::forwarded;
  Sends sends = Sends::by_name;
  // For Sends::each_value: the argument key, and the set whose values it takes.
  std::string_view each_key = {};
  std::string_view each_set = {};
};

// A command's TypeScript types, for invoke(name, args, options). In a reply, the word `Bytes`
// stands for the form its byte arrays take, which the caller chooses with `bytesAs`.
struct CommandTypes {
  std::string_view args;
  std::string_view reply;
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
  // For a worker_pool or store_thread row whose answer is often in memory already: tried first,
  // on the thread that handles the call, where it must never wait (no file, no lock that is not
  // free at once). It answers, or gives nullopt and the row runs on its thread as always. A call
  // answered so saves the two hand-overs between threads, which cost more than such a read
  // itself. A store_thread row tries it only while the store thread has nothing queued, so that
  // it never overtakes an earlier call.
  std::optional<Reply> (*at_once)(Call& call) = nullptr;
  Offered offered = Offered::always;
  // How a page calls it: a command through invoke, an operation through the methods below.
  CommandTypes invoked = {};
  std::array<PageMethod, kMaxPageMethods> page{};
  std::size_t page_count = 0;

  constexpr std::span<const PageMethod> page_methods() const { return {page.data(), page_count}; }
  // One of the nine commands, which invoke calls; every other name is "<facility>.<operation>".
  constexpr bool is_command() const { return name.find('.') == std::string_view::npos; }

  // The table's shorthands for the page's side: the command's types, and the signature of a
  // method whose body the tool writes or the bridge's script holds.
  constexpr Operation invoked_as(std::string_view args_type, std::string_view reply_type) const {
    Operation row = *this;
    row.invoked = {args_type, reply_type};
    return row;
  }
  constexpr Operation forwards(std::string_view signature) const {
    return with_page({signature, Body::forwarded});
  }
  constexpr Operation forwards_whole(std::string_view signature) const {
    return with_page({signature, Body::forwarded, Sends::whole});
  }
  constexpr Operation forwards_each(std::string_view signature, std::string_view key,
                                    std::string_view value_set) const {
    return with_page({signature, Body::forwarded, Sends::each_value, key, value_set});
  }
  constexpr Operation written_by_hand(std::string_view signature) const {
    return with_page({signature, Body::hand_written});
  }
  // For a worker_pool or store_thread row: its answer from memory, tried first (see at_once).
  constexpr Operation answers_at_once(std::optional<Reply> (*answer)(Call& call)) const {
    Operation row = *this;
    row.at_once = answer;
    return row;
  }
  constexpr Operation with_updater_only() const {
    Operation row = *this;
    row.offered = Offered::with_updater;
    return row;
  }

 private:
  // Beyond the bound, the table is no constant and fails to compile.
  constexpr Operation with_page(PageMethod method) const {
    if (page_count == kMaxPageMethods) throw "a row has more page methods than the table holds";
    Operation row = *this;
    row.page[row.page_count++] = method;
    return row;
  }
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
  void run_now(const Operation& row, Invocation& invocation, RunnerContext runner);
  void run_on_updater(const Operation& row, Invocation invocation);
  // True when the row's at_once answered the call.
  bool answered_at_once(const Operation& row, Invocation& invocation, RunnerContext runner = {});

  App& app_;
  RegistryServices services_;
  std::unique_ptr<Threads> threads_;
};

}  // namespace vossel
