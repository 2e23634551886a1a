#pragma once
// The opener: addresses and files handed to the applications the desktop chooses.

#include <string>
#include <string_view>

#include "registry/call.h"

namespace vossel::handlers {

// The beginnings of the addresses that the opener may hand to other applications, and that
// the bridge opens in them when a link asks for a new window: web, mail and telephone
// addresses, in lower case, with nothing before them. Any other address gets "Not allowed to
// open url <url>".
inline constexpr std::string_view kOpenableUrlPrefixes[] = {"http://", "https://",
                                                            "mailto:", "tel:"};

// An address that starts with one of kOpenableUrlPrefixes.
struct UrlArgs {
  std::string url;
};
Result<UrlArgs> decode_url_args(ArgsReader& args);

struct RevealArgs {
  std::string path;
};
Result<RevealArgs> decode_reveal_args(ArgsReader& args);

Reply opener_open_url(Call& call);
Reply opener_reveal_item_in_dir(Call& call);

}  // namespace vossel::handlers
