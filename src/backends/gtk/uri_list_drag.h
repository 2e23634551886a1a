#pragma once
// The native drag of one downloaded file out of the window, to a file manager or a music program.

#include "platform/platform.h"

namespace vossel::gtk {

// Drags one file out of a webview as a text/uri-list for copying, with a PNG drag image.
class UriListDrag final : public platform::NativeDrag {
 public:
  Result<void> start(Window& window, platform::DragRequest request) override;
};

}  // namespace vossel::gtk
