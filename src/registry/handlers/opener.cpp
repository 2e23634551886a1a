#include "registry/handlers/opener.h"

#include <algorithm>
#include <iterator>

namespace vossel::handlers {

Reply opener_open_url(Call& call) {
  auto url = call.args.operation_text("url");
  if (!url) return refuse(url.failure());
  const bool permitted =
      std::any_of(std::begin(kOpenableUrlPrefixes), std::end(kOpenableUrlPrefixes),
                  [&](std::string_view prefix) { return url->starts_with(prefix); });
  if (!permitted) return Reply::message("Not allowed to open url " + *url);
  return outcome(call.page.opener.open_url(*url));
}

Reply opener_reveal_item_in_dir(Call& call) {
  auto path = call.args.operation_text("path");
  if (!path) return refuse(path.failure());
  return outcome(call.page.opener.reveal_item(*path));
}

}  // namespace vossel::handlers
