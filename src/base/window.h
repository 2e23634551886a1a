#pragma once
// The webview window that a call came from, as the core sees it: a label, and nothing of the
// toolkit behind it. Each backend's windows implement it.

#include <string>

namespace vossel {

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
};

}  // namespace vossel
