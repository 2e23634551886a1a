#pragma once
// The webviews' page operations: list the webviews, the calling webview's position and size,
// and WebKit's developer tools (the inspector), one row per operation. Main thread.

#include <string_view>

#include "base/invocation.h"
#include "backends/gtk/webview_window.h"

namespace vossel::gtk {

// Whether `name` ("webview.<operation>") is one of the webviews' operations.
bool is_webview_operation(std::string_view name);

// Runs the operation for the calling page's webview; `windows` are the shell's open windows.
Reply run_webview_operation(std::string_view name, WebviewWindow& caller,
                            const WindowList& windows);

}  // namespace vossel::gtk
