#include "registry/handlers/updater.h"

#include <utility>

#include "registry/updater_args.h"
#include "registry/updater_worker.h"

namespace vossel::handlers {
namespace {

Reply download(update::Updater& updater, update::DownloadProgress& progress,
               const std::atomic<bool>& cancel, AndInstall and_install) {
  if (auto downloaded = updater.download(progress, &cancel); !downloaded) {
    return answer(downloaded);
  }
  return and_install == AndInstall::yes ? answer(updater.install()) : done();
}

}  // namespace

Reply updater_check(Call& call) {
  return answer(and_then(decode_check_options(call.args), [&](update::CheckOptions options) {
    return and_then(call.on_updater().updater.check(options), [](auto offer) -> Result<Reply> {
      return offer ? Reply::value(update::offer_json(*offer)) : done();
    });
  }));
}

Reply updater_install(Call& call) {
  return answer(call.on_updater().updater.install());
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
