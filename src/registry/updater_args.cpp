#include "registry/updater_args.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "update/echo.h"

namespace vossel {

Result<update::CheckOptions> decode_check_options(ArgsReader& args) {
  update::CheckOptions read;
  auto headers = args.optional_object("headers", "a map of header names to texts");
  if (!headers) return headers.failure();
  if (*headers) {
    for (const std::string& name : (*headers)->keys()) {
      const std::string wanted = "a text for header " + update::echoed(name);
      auto value = (*headers)->entry_text(name, {.wanted = wanted});
      if (!value) return value.failure();
      if (auto allowed = update::check_request_header(name, *value); !allowed)
        return allowed.failure();
      read.headers.emplace_back(name, std::move(*value));
    }
  }
  auto timeout = args.optional_whole_number(
      "timeout", {0, std::numeric_limits<std::int64_t>::max(), "a whole number of milliseconds"});
  if (!timeout) return timeout.failure();
  if (*timeout) read.timeout = std::chrono::milliseconds(**timeout);
  auto proxy = args.optional_text("proxy", {.wanted = "a proxy URL"});
  if (!proxy) return proxy.failure();
  read.proxy = std::move(*proxy);
  auto target = args.optional_text("target", {.wanted = "a platform name"});
  if (!target) return target.failure();
  read.target = std::move(*target);
  auto downgrades = args.optional_flag("allowDowngrades");
  if (!downgrades) return downgrades.failure();
  if (downgrades->value_or(false)) read.downgrades = update::Downgrades::allow;
  return read;
}

}  // namespace vossel
