#pragma once
// One call as a handler sees it, and the few ways a handler answers. Every handler of the
// registry's table takes a Call and gives a Reply (or, for a row that answers with lines, the
// stream's read end); the registry fills the Call on the thread that runs the row.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/invocation.h"
#include "base/json_writer.h"
#include "base/result.h"
#include "commands/app.h"
#include "platform/page_services.h"
#include "registry/args.h"
#include "update/updater.h"

namespace vossel {

class StoreAutosave;
class UpdaterWorker;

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

namespace handlers {

inline Reply done() {
  return Reply::value("null");
}

inline Reply json_reply(const nlohmann::json& value) {
  return Reply::value(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

inline Reply boolean(bool value) {
  return Reply::value(value ? "true" : "false");
}

inline Reply refuse(const Failure& failure) {
  return Reply::message(failure.message);
}

inline Reply outcome(const Result<void>& result) {
  return result ? done() : Reply::message(result.error());
}

// The window that made the call.
inline Window& caller(Call& call) {
  return *call.invocation.window;
}

}  // namespace handlers
}  // namespace vossel
