#pragma once
// The shell's windows: an undecorated GTK window holding one webview, with the chrome an
// undecorated window needs (resize edges, icon), and the list through which the bridge knows
// which window a call came from.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/window.h"
#include "config/app_context.h"
#include "platform/shell.h"

namespace vossel::gtk {

// A webview window of the shell, as commands and the setup hook see it.
class WebviewWindow final : public Window, public platform::ShellWindow {
 public:
  WebviewWindow(std::string label, GtkWindow* window, WebKitWebView* webview)
      : label_(std::move(label)), window_(window), webview_(webview) {}
  std::string label() const override { return label_; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* webview() const { return webview_; }
  Result<void> set_decorations(config::Toggle toggle) override;
  Result<void> set_shadow(config::Toggle toggle) override;

 private:
  std::string label_;
  GtkWindow* window_;       // owned by GTK's toplevel list until destroyed
  WebKitWebView* webview_;  // owned by the window
};

// The open windows, in the order they were created. Main thread only.
class WindowList {
 public:
  void add(std::shared_ptr<WebviewWindow> window) { windows_.push_back(std::move(window)); }
  // Forgets the window whose toplevel is `widget`.
  void remove(GtkWidget* widget);
  bool empty() const { return windows_.empty(); }
  WebviewWindow* first() const { return windows_.empty() ? nullptr : windows_.front().get(); }
  const std::vector<std::shared_ptr<WebviewWindow>>& all() const { return windows_; }

  std::shared_ptr<WebviewWindow> by_label(std::string_view label) const;
  std::shared_ptr<WebviewWindow> by_webview(WebKitWebView* webview) const;
  // Each webview has a content manager of its own, so a script message names its window.
  std::shared_ptr<WebviewWindow> by_content(WebKitUserContentManager* content) const;

 private:
  std::vector<std::shared_ptr<WebviewWindow>> windows_;
};

struct WindowOptions {
  // The webview's page scripts and script-message handlers.
  WebKitUserContentManager* content = nullptr;
  WebKitWebContext* web_context = nullptr;
  config::Toggle automation = config::Toggle::off;
  // Prints "first-paint <seconds since the process started> at <CLOCK_MONOTONIC seconds>" on
  // standard error when the first page first draws.
  config::Toggle report_first_paint = config::Toggle::off;
  // Whether the webview may open WebKit's developer tools.
  config::Toggle developer_tools = config::Toggle::off;
};

// Creates the window and its webview, hidden and with no page loaded yet.
std::shared_ptr<WebviewWindow> create_window(const config::WindowConfig& config,
                                             const WindowOptions& options);

}  // namespace vossel::gtk
