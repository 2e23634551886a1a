// vossel-invoke: the command layer without a window. Reads invocations as JSON lines from
// standard input, dispatches each as it arrives and prints one line per reply, in the order the
// replies finish:
//
//   in:  {"cmd": "get_download_folder", "args": {}, "id": 1}
//   out: {"id":1,"ok":"/home/me/Downloads/Vossel Rovaru"}
//
// "args" may be a JSON string of Base64, which stands for a raw binary request body. The
// folder picker answers as cancelled and a native drag as started. Uses the real folders of
// its environment (HOME and the XDG variables).

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "backends/headless/headless.h"
#include "backends/xdg/xdg_folders.h"
#include "base/instance_lock.h"
#include "base/json_writer.h"
#include "commands/app.h"
#include "config/build_config.h"
#include "registry/registry.h"
#include "tools/invocation_line.h"

namespace {

using vossel::Failure;
using vossel::Result;

// Writes reply lines from whichever worker finishes, one whole line at a time, and lets the
// main thread wait until every reply is out.
class ReplyPrinter {
 public:
  void started() {
    std::lock_guard lock(mutex_);
    ++outstanding_;
  }
  // A reply's JSON may be hundreds of megabytes (a whole file for upload): it is written as it
  // is, between a small prefix and suffix, and never copied into a line of its own.
  void print(const std::optional<std::string>& id, const vossel::Reply& reply) {
    std::string prefix = "{";
    if (id) prefix += "\"id\":" + *id + ",";
    std::string_view body = reply.body;
    std::string message;
    if (reply.ok()) {
      prefix += "\"ok\":";
    } else {
      prefix += "\"err\":";
      vossel::JsonWriter(message).string(reply.body);
      body = message;
    }
    std::lock_guard lock(mutex_);
    std::fwrite(prefix.data(), 1, prefix.size(), stdout);
    std::fwrite(body.data(), 1, body.size(), stdout);
    std::fwrite("}\n", 1, 2, stdout);
    std::fflush(stdout);
  }
  void finished() {
    std::lock_guard lock(mutex_);
    if (--outstanding_ == 0) idle_.notify_all();
  }
  void wait_until_idle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return outstanding_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  long outstanding_ = 0;
};

// One process at a time on a data folder, the app included: both hold the whole settings file
// and would write each other's changes away. False, said on standard error, when another holds
// it; a folder that cannot be locked at all is used unlocked, as the app does.
bool lock_data_folder(vossel::App& app, std::optional<vossel::InstanceLock>& data_folder) {
  auto data_dir = app.data_dir();
  if (!data_dir) return true;
  auto lock = vossel::InstanceLock::try_acquire(*data_dir);
  if (lock && lock->state() == vossel::InstanceLock::State::held_elsewhere) {
    std::fprintf(stderr,
                 "vossel-invoke: another process (the app, or another vossel-invoke) is using "
                 "%s; close it first\n",
                 data_dir->c_str());
    return false;
  }
  if (lock) data_folder = std::move(*lock);
  return true;
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  vossel::platform::XdgFolders folders(vossel::platform::XdgEnvironment::from_process());
  vossel::platform::HeadlessFolderPicker picker;  // answers every pick as cancelled
  vossel::platform::HeadlessMainThread main_thread;
  vossel::platform::HeadlessDrag drag;
  vossel::App app(vossel::AppIdentity{vossel::build::kBundleIdentifier},
                  vossel::platform::Services{folders, picker, main_thread, drag});
  std::optional<vossel::InstanceLock> data_folder;
  if (!lock_data_folder(app, data_folder)) return 75;
  auto window = std::make_shared<vossel::platform::HeadlessWindow>("main");
  ReplyPrinter printer;
  {
    vossel::Registry registry(app, vossel::RegistryServices{});
    std::string text;
    while (std::getline(std::cin, text)) {
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
      auto line = std::make_shared<const std::string>(std::move(text));
      vossel::tools::ParsedLine parsed;
      auto result = vossel::tools::parse_line(line, parsed);
      if (!result) {
        printer.print(parsed.id, vossel::Reply::message(result.error()));
        continue;
      }
      printer.started();
      vossel::Invocation invocation{
          std::move(*result->command), std::move(result->args), window,
          vossel::Responder([&printer, id = result->id](vossel::Reply reply) {
            printer.print(id, reply);
            printer.finished();
          })};
      registry.handle(std::move(invocation));
      main_thread.run_pending();
    }
    printer.wait_until_idle();
  }
  return 0;
}
