#include "registry/handlers/updater.h"

#include <utility>

#include "registry/updater_args.h"
#include "registry/updater_worker.h"

namespace vossel::handlers {
namespace {

Reply download(update::Updater& updater, update::DownloadProgress& progress,
               const std::atomic<bool>& cancel, AndInstall and_install) {
  if (auto downloaded = updater.download(progress, &cancel); !downloaded) {
    return outcome(downloaded);
  }
  return and_install == AndInstall::yes ? outcome(updater.install()) : done();
}

}  // namespace

Reply updater_check(Call& call) {
  auto options = decode_check_options(call.args);
  if (!options) return refuse(options.failure());
  auto offer = call.on_updater().updater.check(*options);
  if (!offer) return refuse(offer.failure());
  return Reply::value(*offer ? update::offer_json(**offer) : "null");
}

Reply updater_install(Call& call) {
  return outcome(call.on_updater().updater.install());
}

template <AndInstall and_install>
Result<FileDescriptor> start_download(Call& call) {
  UpdaterWorker* worker = call.on_stream_open().updater_worker;
  if (worker == nullptr) return fail(unknown_command(call.invocation.command).body);
  auto stream = open_line_stream();
  if (!stream) return stream.failure();
  auto lines = stream->second;
  worker->start(
      [lines](update::Updater& updater, const std::atomic<bool>& cancel) {
        StreamedProgress progress(lines.get());
        return download(updater, progress, cancel, and_install);
      },
      Responder([lines](Reply reply) { lines->finish(reply); }));
  return std::move(stream->first);
}

template Result<FileDescriptor> start_download<AndInstall::no>(Call& call);
template Result<FileDescriptor> start_download<AndInstall::yes>(Call& call);

}  // namespace vossel::handlers
