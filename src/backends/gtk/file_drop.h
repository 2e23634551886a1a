#pragma once
// Files dragged from other applications onto a window. The shell takes these drags from the
// webview before WebKit sees them and tells the window's pages through its events:
// "window:drag-enter" (the files' paths and the pointer's position), "window:drag-over" (each
// new position), then either "window:drag-drop" (paths and position) or "window:drag-leave".
// The events travel like the window's other events, so they reach only the pages that may open
// an event stream. Main thread only.
//
// Which drags count: those that offer a text/uri-list naming at least one local file and offer
// copying, and that did not start in this process. Drags that started here (the page's own
// drags and the drag of a sample out of the window) and drags of anything else (text, web
// links) stay WebKit's, so pages handle them as before. A drag whose list names files but none
// that the pages can be told of (another machine's, a name with an escaped NUL or "/", a path
// too long for an event, a drag that does not offer copying) gives no events and is refused
// here: handed on, WebKit would open the file URI as the window's page.

namespace vossel::gtk {

class WebviewWindow;
class WindowEvents;

// Takes file drops on the window's webview for as long as it lives. `events` outlives it.
void take_file_drops(WebviewWindow& window, WindowEvents& events);

}  // namespace vossel::gtk
