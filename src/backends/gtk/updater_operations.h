#pragma once
// The updater's page operations (updater.check, updater.download, updater.install,
// updater.download_and_install), one row per operation. Each runs on the updater's worker
// thread, so the window stays responsive during network work; one at a time per app.
//
// Progress road: the two download operations answer their POST at once with a stream of JSON
// lines that stays open while the operation runs. Each line is one progress event
// ({"event":"started","contentLength":N|null}, {"event":"progress","chunkLength":N},
// {"event":"finished"}), and the last line is the one reply ({"ok":VALUE} or {"err":TEXT}). The
// page-side bridge reads the lines as they come and calls the page's callback, so events reach
// exactly the frame whose call asked for them.

#include <atomic>
#include <memory>
#include <string_view>
#include <thread>

#include "base/file_descriptor.h"
#include "base/invocation.h"
#include "update/updater.h"

namespace vossel::gtk {

// The write end of one operation's event stream. Lines go out whole; once the page has gone
// (the stream was closed on its side) further lines are dropped.
class EventStream {
 public:
  explicit EventStream(FileDescriptor socket) : socket_(std::move(socket)) {}
  void send_line(std::string line);
  // The operation's one reply, as the stream's last line; closes the stream.
  void finish(const Reply& reply);

 private:
  FileDescriptor socket_;
};

enum class Progress { none, streamed };

class UpdaterOperations {
 public:
  explicit UpdaterOperations(update::UpdaterSettings settings);
  // Cancels a download under way and waits for the worker.
  ~UpdaterOperations();
  UpdaterOperations(const UpdaterOperations&) = delete;
  UpdaterOperations& operator=(const UpdaterOperations&) = delete;

  // Whether `name` ("updater.<operation>") is one of the updater's operations, and if so
  // whether it streams progress; nullopt for other names.
  static std::optional<Progress> find(std::string_view name);

  // Main thread. Starts the operation on the worker; `responder` gets its one reply (from the
  // worker thread). `events` receives progress for a streamed operation and is null otherwise.
  void start(std::string_view name, std::string_view body, std::shared_ptr<EventStream> events,
             Responder responder);

 private:
  update::Updater updater_;
  std::thread worker_;
  std::atomic<bool> busy_ = false;
  std::atomic<bool> cancel_ = false;
};

}  // namespace vossel::gtk
