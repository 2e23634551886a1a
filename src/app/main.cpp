#include <cstdio>
#include <string>

#include "app/run.h"
#include "base/process.h"
#include "config/build_config.h"
#include "config/developer_tools.h"
#include "config/hand_over.h"

namespace {

// Both answers come before anything of the window system starts, so that they work without a
// display: on a terminal over ssh, in a package build, and for install scripts and the updater,
// which ask a program for its version before they switch to it.
constexpr const char* kHelpSwitch = "--help";
constexpr const char* kVersionSwitch = "--version";

void print_help() {
  const std::string devtools(vossel::config::kDeveloperToolsSwitch);
  std::printf(
      "Usage: vossel-rovaru [OPTION] [vossel-rovaru:LINK...]\n"
      "\n"
      "The desktop home of the Vossel Rovaru sample library: one window that opens the hosted web "
      "app,\n"
      "or a page of the samples on disk when the web app cannot be reached.\n"
      "\n"
      "Options:\n"
      "  %-12s let the page open WebKit's developer tools\n"
      "  %-12s show this help and exit\n"
      "  %-12s show the version and exit\n",
      devtools.c_str(), kHelpSwitch, kVersionSwitch);
#if VOSSEL_TEST_BUILD
  std::printf("  %-12s let WebKitWebDriver drive the window (test builds only)\n", "--automation");
#endif
  std::printf(
      "\n"
      "A second start while the app runs for the same user brings its window to the front.\n"
      "Links of the %s: scheme (at most %zu, each at most %zu bytes) go to the window's page,\n"
      "through the running app if there is one; other arguments are ignored.\n",
      std::string(vossel::config::kLinkScheme).c_str(), vossel::config::kMaxLinksPerStart,
      vossel::config::kMaxLinkBytes);
}

// Whether everything printed reached standard output; a full disk or a closed pipe is a failure.
int flushed_status() {
  return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main() {
  if (vossel::process::started_with(kHelpSwitch)) {
    print_help();
    return flushed_status();
  }
  if (vossel::process::started_with(kVersionSwitch)) {
    std::printf("vossel-rovaru %s\n", vossel::build::kVersion);
    return flushed_status();
  }
  vossel::app::run();
}
