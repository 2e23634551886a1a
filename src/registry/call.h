#pragma once
// One call as a handler sees it, and the few ways a handler answers. Every handler of the
// registry's table takes a Call and gives a Reply (or, for a row that answers with lines, the
// stream's read end); the registry fills the Call on the thread that runs the row.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/invocation.h"
#include "base/json_writer.h"
#include "base/result.h"
#include "base/text.h"
#include "commands/app.h"
#include "config/security.h"
#include "platform/page_services.h"
#include "registry/args.h"
#include "update/updater.h"

namespace vossel {

class StoreAutosave;
class UpdaterWorker;

// What a row's runner hands the handler besides the call itself, told by the type of the thread
// that fills it: the store thread, the updater's worker, or the main thread where a lines row
// opens its stream. The main thread's value rows and the pool's rows get nothing more.
struct OnStoreThread {
  StoreAutosave& autosave;
};
// A store call answered at once on the thread that handles it, while the store thread has
// nothing queued: the automatic save a change asks for is handed to the store thread.
struct BesideStoreThread {
  StoreAutosave& autosave;
};
struct OnUpdaterWorker {
  update::Updater& updater;
  const std::atomic<bool>& cancel;
};
struct OnStreamOpen {
  // Null when the app has no updater.
  UpdaterWorker* updater_worker;
  // The hosts the app may fetch files from for a page.
  const SecurityConfig* security = nullptr;
};
using RunnerContext =
    std::variant<std::monostate, OnStoreThread, BesideStoreThread, OnUpdaterWorker, OnStreamOpen>;

// One call as a handler sees it. The arguments are read through `args`; a handler that answers
// later (a dialog) takes `invocation.responder` and answers through it.
struct Call {
  App& app;
  platform::PageServices& page;
  const platform::AppDescription& about;
  Invocation& invocation;
  ArgsReader& args;
  RunnerContext runner = {};

  // The store thread's automatic saves, or null on any other thread.
  StoreAutosave* autosave() {
    auto* store = std::get_if<OnStoreThread>(&runner);
    return store == nullptr ? nullptr : &store->autosave;
  }
  // For a row that runs on the updater's worker; any other row asking for it is a fault of the
  // table, which throws and ends as the reply's message.
  OnUpdaterWorker& on_updater() { return std::get<OnUpdaterWorker>(runner); }
  OnStreamOpen& on_stream_open() { return std::get<OnStreamOpen>(runner); }
};

namespace handlers {

// Every value a handler answers with is written by the one JSON writer: `write` writes the
// value's one token or structure on it.
template <typename Write>
Reply written(Write&& write) {
  std::string out;
  JsonWriter writer(out);
  std::forward<Write>(write)(writer);
  return Reply::value(std::move(out));
}

inline Reply done() {
  return Reply::value("null");
}

inline Reply boolean(bool value) {
  return Reply::value(value ? "true" : "false");
}

inline Reply number(std::int64_t value) {
  return written([&](JsonWriter& json) { json.integer(value); });
}

// Text from the window system, the app's description or a page, which may hold bytes that are
// no UTF-8 (a path, a title): U+FFFD stands for what cannot be shown.
inline Reply text(std::string_view value) {
  return Reply::value(to_json_string(text::lossy_utf8(value)));
}

inline Reply optional_text(const std::optional<std::string>& value) {
  return value ? text(*value) : done();
}

inline Reply refuse(const Failure& failure) {
  return Reply::message(failure.message);
}

// The reply of an outcome: its message, or its value (null for an outcome without one).
inline Reply answer(Result<Reply> outcome) {
  return outcome ? std::move(*outcome) : Reply::message(outcome.error());
}

inline Reply answer(const Result<void>& outcome) {
  return outcome ? done() : Reply::message(outcome.error());
}

// The window that made the call.
inline Window& caller(Call& call) {
  return *call.invocation.window;
}

}  // namespace handlers
}  // namespace vossel
