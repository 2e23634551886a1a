#pragma once
// The updater's worker: one thread on which the updater's operations run, one at a time for the
// whole app, so that the window stays responsive during network work; and the line stream on
// which the two download operations report their progress.
//
// Progress road: a download answers its request at once with a stream of JSON lines that stays
// open while the operation runs. Each line is one progress event
// ({"event":"started","contentLength":N|null}, {"event":"progress","chunkLength":N},
// {"event":"finished"}), and the last line is the one reply ({"ok":VALUE} or {"err":TEXT}). The
// page-side bridge reads the lines as they come and calls the page's callback, so events reach
// exactly the frame whose call asked for them.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/file_descriptor.h"
#include "base/invocation.h"
#include "update/updater.h"

namespace vossel {

// The write end of one operation's line stream. Lines go out whole; once the page has gone (the
// stream was closed on its side) further lines are dropped.
class LineStream {
 public:
  explicit LineStream(FileDescriptor socket) : socket_(std::move(socket)) {}
  void send_line(std::string line);
  // The operation's one reply, as the stream's last line; closes the stream.
  void finish(const Reply& reply);

 private:
  FileDescriptor socket_;
};

// Progress events as JSON lines on a stream; with no stream they go nowhere.
class StreamedProgress final : public update::DownloadProgress {
 public:
  explicit StreamedProgress(LineStream* lines) : lines_(lines) {}
  void started(std::optional<std::uint64_t> length) override;
  void chunk(std::uint64_t length) override;
  void finished() override;

 private:
  void send(std::string line);
  LineStream* lines_;
};

// A connected pair for one streamed reply: the read end becomes the reply's body, the write end
// the operation's LineStream. A page that stops reading without closing its end must not hold
// the updater for ever: a line that cannot go out within ten seconds ends the stream.
Result<std::pair<FileDescriptor, std::shared_ptr<LineStream>>> open_line_stream();

class UpdaterWorker {
 public:
  explicit UpdaterWorker(update::UpdaterSettings settings);
  // Cancels a download under way and waits for the worker.
  ~UpdaterWorker();
  UpdaterWorker(const UpdaterWorker&) = delete;
  UpdaterWorker& operator=(const UpdaterWorker&) = delete;

  using Job = std::function<Reply(update::Updater& updater, const std::atomic<bool>& cancel)>;

  // Runs the job on the worker; `responder` gets its reply (from the worker thread), or at once
  // "another update operation is under way" while another job runs.
  void start(Job job, Responder responder);

 private:
  update::Updater updater_;
  std::thread worker_;
  std::atomic<bool> busy_ = false;
  std::atomic<bool> cancel_ = false;
};

}  // namespace vossel
