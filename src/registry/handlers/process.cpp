/*
 * Passes a page's request to exit or restart to the page's process service; only exit reads an
 * argument.
 */
#include "registry/handlers/process.h"

#include <limits>

namespace vossel::handlers {

Result<ExitArgs> decode_exit_args(ArgsReader& args) {
  auto code = args.optional_whole_number(
      "code", {std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), "a whole number"});
  if (!code) return code.failure();
  // The range above makes this cast lossless: with a 32-bit int, 2147483648 is already refused.
  return ExitArgs{static_cast<int>(code->value_or(0))};
}

Reply process_exit(Call& call) {
  return answer(and_then(decode_exit_args(call.args), [&](ExitArgs args) -> Result<void> {
    call.page.process.exit(args.code);
    return {};
  }));
}

Reply process_restart(Call& call) {
  call.page.process.restart();
  return done();
}

}  // namespace vossel::handlers
