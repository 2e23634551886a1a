#pragma once
// Builds the application context from the values compiled into the program and, in test
// builds only, from the test switches of the environment and the command line.

#include "base/result.h"
#include "config/app_context.h"

namespace vossel::app {

Result<config::AppContext> make_app_context();

}  // namespace vossel::app
