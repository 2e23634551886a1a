/*
 * Hands control straight to run, which ends the process itself.
 */
#include "app/run.h"

int main() {
  vossel::app::run();
}
