/*
 * Runs updater jobs one at a time on a thread of their own and writes progress as JSON lines to a
 * socket pair. StreamedProgress turns events into lines for LineStream, whose finish() adds the
 * reply and closes the socket. A failed send closes it early, and later lines are dropped.
 */
#include "registry/updater_worker.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

#include "base/file_system.h"
#include "base/json_writer.h"

namespace vossel {

void LineStream::send_line(std::string line) {
  if (!socket_) return;
  line += '\n';
  std::size_t sent = 0;
  // send() may take part of a line: if 60 of 100 bytes go out, the next round sends the remaining
  // 40.
  while (sent < line.size()) {
    // MSG_NOSIGNAL: a page that has gone must not end the process with SIGPIPE.
    const ssize_t n = ::send(socket_.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      socket_ = FileDescriptor();
      return;
    }
    sent += static_cast<std::size_t>(n);
  }
}

void LineStream::finish(const Reply& reply) {
  std::string line;
  JsonWriter writer(line);
  writer.begin_object();
  if (reply.ok()) {
    // A successful body is already JSON and goes in as it stands; an error is plain text and needs
    // quoting.
    writer.key("ok").json_text(reply.body);
  } else {
    writer.key("err").string(reply.body);
  }
  writer.end_object();
  send_line(std::move(line));
  socket_ = FileDescriptor();
}

void StreamedProgress::started(std::optional<std::uint64_t> length) {
  std::string line = R"({"event":"started","contentLength":)";
  line += length ? std::to_string(*length) : "null";
  send(line + "}");
}

void StreamedProgress::chunk(std::uint64_t length) {
  send(R"({"event":"progress","chunkLength":)" + std::to_string(length) + "}");
}

void StreamedProgress::finished() {
  send(R"({"event":"finished"})");
}

void StreamedProgress::send(std::string line) {
  if (lines_ != nullptr) lines_->send_line(std::move(line));
}

Result<std::pair<FileDescriptor, std::shared_ptr<LineStream>>> open_line_stream() {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return fail("the progress stream could not be opened: " + store_error(errno));
  }
  // A send that times out returns -1, which send_line() treats like a closed stream.
  const timeval send_limit{10, 0};
  setsockopt(ends[1], SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  return std::pair{FileDescriptor(ends[0]), std::make_shared<LineStream>(FileDescriptor(ends[1]))};
}

UpdaterWorker::UpdaterWorker(update::UpdaterSettings settings) : updater_(std::move(settings)) {}

UpdaterWorker::~UpdaterWorker() {
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
}

void UpdaterWorker::start(Job job, Responder responder) {
  // exchange() tests and claims in one step, so two callers cannot both start a job.
  if (busy_.exchange(true)) {
    responder.reply(Reply::message("another update operation is under way"));
    return;
  }
  // The previous worker has finished (it cleared `busy_` as its last step); collect it.
  if (worker_.joinable()) worker_.join();
  worker_ = std::thread([this, job = std::move(job), responder = std::move(responder)]() mutable {
    Reply reply = job(updater_, cancel_);
    // Cleared before replying, so a caller that reacts by starting another operation is not told
    // the worker is busy.
    busy_ = false;
    responder.reply(std::move(reply));
  });
}

}  // namespace vossel
