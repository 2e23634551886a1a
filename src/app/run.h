#pragma once

namespace vossel::app {

// Assembles the application on the window shell and runs it; ends the process when the shell's
// main loop ends.
[[noreturn]] void run();

}  // namespace vossel::app
