#pragma once
// Links of the app's scheme on their way to the pages: those the app was started with, and those
// that later starts passed through the hand-over. A link reaches the pages once, as the event
// "app:open-url" with the payload {url}, and only a page that listens for it can take it, so the
// app keeps each link until a page has said that it listens (by registering an app listener for
// "open-url"), then hands it to that page's window. Main thread only.
//
// A window's pages count as listening from that call until the window commits another page: a
// link that arrives while the bootstrap page shows, or while the web app loads after it, waits
// for the web app's listener rather than going to a page that cannot hear it. A link that was
// delivered is gone; a page that listens later, after a reload or a navigation, does not get it
// again.

#include <cstddef>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "backends/gtk/webview_window.h"
#include "backends/gtk/window_events.h"

namespace vossel::gtk {

class OpenedLinks {
 public:
  // `events` is borrowed and must outlive this.
  explicit OpenedLinks(WindowEvents& events) : events_(events) {}
  OpenedLinks(const OpenedLinks&) = delete;
  OpenedLinks& operator=(const OpenedLinks&) = delete;

  // The links kept while no page listens. A link beyond them pushes out the oldest, so that the
  // links a user opened last are the ones the page gets.
  static constexpr std::size_t kMaxHeldLinks = 32;

  // Links of a start, each already checked (config::check_link): delivered at once to the
  // windows whose pages listen, or kept for the first that will.
  void arrived(std::vector<std::string> links);
  // A page of the window `label` listens for the links on its open event stream: the links
  // kept so far go to it now, and later ones as they arrive.
  void listening(const std::string& label);
  // Follows the window until it is destroyed: each page it commits starts out not listening.
  void watch(WebviewWindow& window);

 private:
  void deliver(const std::string& label, const std::string& url);
  void forget(const std::string& label) { listening_.erase(label); }

  WindowEvents& events_;
  std::deque<std::string> held_;
  std::set<std::string> listening_;
};

}  // namespace vossel::gtk
