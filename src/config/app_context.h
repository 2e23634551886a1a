#pragma once
// The application context: identity, the window table, the web-app origins and the test-build
// switches, fixed when the program is built.

#include "commands/result.h"
#include "platform/shell.h"

namespace vossel::config {

Result<platform::AppContext> make_app_context();

}  // namespace vossel::config
