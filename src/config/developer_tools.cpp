/*
 * Turns the build kind and the start-up arguments into one toggle; test builds are answered before
 * the arguments are searched.
 */
#include "config/developer_tools.h"

#include <algorithm>

namespace vossel::config {

Toggle developer_tools(BuildKind build, std::span<const std::string> arguments) {
  if (build == BuildKind::test) return Toggle::on;
  const bool asked =
      std::find(arguments.begin(), arguments.end(), kDeveloperToolsSwitch) != arguments.end();
  return asked ? Toggle::on : Toggle::off;
}

}  // namespace vossel::config
