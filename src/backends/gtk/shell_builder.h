#pragma once
// The GTK 3 / WebKitGTK backend of the window shell.

#include <memory>

#include "platform/shell.h"

namespace vossel::gtk {

std::unique_ptr<platform::ShellBuilder> make_shell_builder();

}  // namespace vossel::gtk
