#pragma once
// The updater: a check on the updater's worker, and the downloads, which report their progress
// on a stream of their own while the worker runs them.

#include "base/file_descriptor.h"
#include "registry/call.h"

namespace vossel::handlers {

enum class AndInstall { no, yes };

Reply updater_check(Call& call);
Reply updater_install(Call& call);

template <AndInstall and_install>
Result<FileDescriptor> start_download(Call& call);

extern template Result<FileDescriptor> start_download<AndInstall::no>(Call& call);
extern template Result<FileDescriptor> start_download<AndInstall::yes>(Call& call);

}  // namespace vossel::handlers
