/*
 * Runs the updater's operations for a page, one at a time, on a worker thread. A call is looked up
 * by name in a fixed table, claims the busy flag, and then parses its arguments and runs the
 * table's function on the worker, which answers through the responder. Download progress travels
 * separately, as JSON lines written to the event stream's socket. The worker uses this object's
 * updater and flags, so the destructor must join it before they go.
 */
#include "platform/gtk/updater_operations.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "base/json_scan.h"
#include "base/json_writer.h"

namespace vossel::gtk {
namespace {

// Progress events as JSON lines on the operation's stream.
class StreamedProgress final : public update::DownloadProgress {
 public:
  explicit StreamedProgress(EventStream* events) : events_(events) {}
  void started(std::optional<std::uint64_t> length) override {
    std::string line = R"({"event":"started","contentLength":)";
    // An unknown length becomes JSON null, so the key is present either way: 1000 gives
    // "contentLength":1000.
    line += length ? std::to_string(*length) : "null";
    send(line + "}");
  }
  void chunk(std::uint64_t length) override {
    send(R"({"event":"progress","chunkLength":)" + std::to_string(length) + "}");
  }
  void finished() override { send(R"({"event":"finished"})"); }

 private:
  void send(std::string line) {
    if (events_ != nullptr) events_->send_line(std::move(line));
  }
  // Borrowed, and may be null, in which case progress is dropped; the worker's shared pointer
  // keeps the stream alive during the run.
  EventStream* events_;
};

struct OperationCall {
  update::Updater& updater;
  const nlohmann::json& args;
  update::DownloadProgress& progress;
  const std::atomic<bool>& cancel;
};

Reply outcome(const Result<void>& result) {
  return result ? Reply::value("null") : Reply::message(result.error());
}

// Tells three results apart: an error becomes a message, a successful check without an offer
// becomes JSON null, and an offer becomes its JSON text.
Reply check(OperationCall& call) {
  auto options = update::read_check_options(call.args);
  if (!options) return Reply::message(options.error());
  auto offer = call.updater.check(*options);
  if (!offer) return Reply::message(offer.error());
  return Reply::value(*offer ? update::offer_json(**offer) : "null");
}

Reply download(OperationCall& call) {
  return outcome(call.updater.download(call.progress, &call.cancel));
}

Reply install(OperationCall& call) {
  return outcome(call.updater.install());
}

// Installs only after the download has succeeded; a failed download is reported as it stands.
Reply download_and_install(OperationCall& call) {
  if (auto downloaded = call.updater.download(call.progress, &call.cancel); !downloaded) {
    return outcome(downloaded);
  }
  return outcome(call.updater.install());
}

struct UpdaterOperation {
  std::string_view name;
  Progress progress;
  Reply (*run)(OperationCall& call);
};

const UpdaterOperation kOperations[] = {
    {"updater.check", Progress::none, check},
    {"updater.download", Progress::streamed, download},
    {"updater.install", Progress::none, install},
    {"updater.download_and_install", Progress::streamed, download_and_install},
};

const UpdaterOperation* row(std::string_view name) {
  const auto found = std::find_if(std::begin(kOperations), std::end(kOperations),
                                  [&](const UpdaterOperation& op) { return op.name == name; });
  // The pointer leads into a static table, so a worker may hold it after the lookup returns.
  return found == std::end(kOperations) ? nullptr : found;
}

}  // namespace

void EventStream::send_line(std::string line) {
  if (!socket_) return;
  line += '\n';
  std::size_t sent = 0;
  // A stream socket may take only part of a line: if 30 of 50 bytes go, the next pass sends the
  // remaining 20.
  while (sent < line.size()) {
    // MSG_NOSIGNAL: a page that has gone must not end the process with SIGPIPE.
    const ssize_t n = ::send(socket_.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Dropping the socket turns every later line into a no-op, so a lost reader does not stop
      // the operation itself.
      socket_ = FileDescriptor();
      return;
    }
    sent += static_cast<std::size_t>(n);
  }
}

void EventStream::finish(const Reply& reply) {
  std::string line;
  JsonWriter writer(line);
  writer.begin_object();
  if (reply.ok()) {
    // The body of a successful reply is already JSON and goes in as it is, while an error is plain
    // text and is written as a string.
    writer.key("ok").json_text(reply.body);
  } else {
    writer.key("err").string(reply.body);
  }
  writer.end_object();
  send_line(std::move(line));
  socket_ = FileDescriptor();
}

UpdaterOperations::UpdaterOperations(update::UpdaterSettings settings)
    : updater_(std::move(settings)) {}

UpdaterOperations::~UpdaterOperations() {
  cancel_ = true;
  if (worker_.joinable()) worker_.join();
}

std::optional<Progress> UpdaterOperations::find(std::string_view name) {
  const UpdaterOperation* found = row(name);
  if (found == nullptr) return std::nullopt;
  return found->progress;
}

void UpdaterOperations::start(std::string_view name, std::string_view body,
                              std::shared_ptr<EventStream> events, Responder responder) {
  const UpdaterOperation* operation = row(name);
  if (operation == nullptr) {
    responder.reply(unknown_command(name));
    return;
  }
  // The exchange tests and claims in one step, so two simultaneous calls cannot both pass.
  if (busy_.exchange(true)) {
    responder.reply(Reply::message("another update operation is under way"));
    return;
  }
  // The previous worker has finished (it cleared `busy_` as its last step); collect it.
  if (worker_.joinable()) worker_.join();
  // The body is copied because the caller's view may end before the thread reads it.
  worker_ = std::thread([this, operation, body = std::string(body), events = std::move(events),
                         responder = std::move(responder)]() mutable {
    const auto args = json_scan::parse_arguments(body);
    StreamedProgress progress(events.get());
    Reply reply = [&] {
      if (!args) return Reply::message(args.error());
      OperationCall call{updater_, *args, progress, cancel_};
      return operation->run(call);
    }();
    // Cleared before the reply, so that a page which asks for the next operation as soon as it has
    // its answer is not refused as busy.
    busy_ = false;
    responder.reply(std::move(reply));
  });
}

}  // namespace vossel::gtk
