#pragma once
// The dialogs' page operations: dialog.message (and its two forms dialog.ask and
// dialog.confirm), dialog.open and dialog.save, one row per operation.
//
// Each operation shows a GTK dialog, modal for the calling window, and returns at once; its
// call is answered when the user responds. The main loop therefore keeps running while a dialog
// is open: the window repaints, and the page's other calls and events go on being answered. A
// dialog whose window is destroyed first ends with it and answers as dismissed, so every call
// gets its one reply.

#include <string_view>

#include "base/invocation.h"
#include "backends/gtk/webview_window.h"

namespace vossel::gtk {

// Whether `name` ("dialog.<operation>") is one of the dialogs' operations.
bool is_dialog_operation(std::string_view name);

// Main thread. Decodes the request body and shows the dialog; `responder` gets the one reply,
// on the main thread: the answer, or the message of arguments that do not decode (at once).
void start_dialog_operation(std::string_view name, std::string_view body, WebviewWindow& caller,
                            Responder responder);

}  // namespace vossel::gtk
