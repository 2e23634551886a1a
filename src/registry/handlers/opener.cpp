/*
 * Decodes an address or a path and hands it to the page's opener, whose result becomes the reply.
 * An address must pass the prefix list before the opener sees it.
 */
#include "registry/handlers/opener.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace vossel::handlers {

Result<UrlArgs> decode_url_args(ArgsReader& args) {
  auto url = args.operation_text("url");
  if (!url) return url.failure();
  const bool permitted =
      std::any_of(std::begin(kOpenableUrlPrefixes), std::end(kOpenableUrlPrefixes),
                  [&](std::string_view prefix) { return url->starts_with(prefix); });
  if (!permitted) return fail("Not allowed to open url " + *url);
  return UrlArgs{std::move(*url)};
}

Result<RevealArgs> decode_reveal_args(ArgsReader& args) {
  auto path = args.operation_text("path");
  if (!path) return path.failure();
  return RevealArgs{std::move(*path)};
}

Reply opener_open_url(Call& call) {
  return answer(and_then(decode_url_args(call.args),
                         [&](UrlArgs args) { return call.page.opener.open_url(args.url); }));
}

Reply opener_reveal_item_in_dir(Call& call) {
  return answer(and_then(decode_reveal_args(call.args),
                         [&](RevealArgs args) { return call.page.opener.reveal_item(args.path); }));
}

}  // namespace vossel::handlers
