#pragma once
// The process: ending the app, or starting it anew.

#include "registry/call.h"

namespace vossel::handlers {

// `code`: the exit status, a whole number that fits the status's type; absent or null is 0.
struct ExitArgs {
  int code;
};
Result<ExitArgs> decode_exit_args(ArgsReader& args);

Reply process_exit(Call& call);
Reply process_restart(Call& call);

}  // namespace vossel::handlers
