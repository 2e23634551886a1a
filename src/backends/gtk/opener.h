#pragma once
// The opener: the desktop's default applications and its file manager.

#include <string>

#include "base/result.h"

namespace vossel::gtk {

// Opens URLs in the default application and reveals files in the file manager.
Result<void> open_url(const std::string& url);
Result<void> reveal_item(const std::string& path);

}  // namespace vossel::gtk
