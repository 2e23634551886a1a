#include "registry/handlers/process.h"

#include <limits>

namespace vossel::handlers {

Reply process_exit(Call& call) {
  auto code = call.args.optional_whole_number(
      "code", {std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), "a whole number"});
  if (!code) return refuse(code.failure());
  call.page.process.exit(static_cast<int>(code->value_or(0)));
  return done();
}

Reply process_restart(Call& call) {
  call.page.process.restart();
  return done();
}

}  // namespace vossel::handlers
