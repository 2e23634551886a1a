#pragma once
// The handlers of the registry's rows, one file per facility under handlers/. The table in
// registry.cpp names them; the shell and the page-side tool read the constants that the
// facilities' documents give (the openable addresses, the app's events).

#include <span>

#include "registry/args.h"
#include "registry/handlers/app.h"
#include "registry/handlers/commands.h"
#include "registry/handlers/dialogs.h"
#include "registry/handlers/downloads.h"
#include "registry/handlers/events.h"
#include "registry/handlers/opener.h"
#include "registry/handlers/paths.h"
#include "registry/handlers/process.h"
#include "registry/handlers/stores.h"
#include "registry/handlers/updater.h"
#include "registry/handlers/window.h"

namespace vossel::handlers {

constexpr std::span<const DeclaredArg> none() {
  return {};
}

}  // namespace vossel::handlers
