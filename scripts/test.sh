#!/usr/bin/env bash
# Runs every test: installs missing packages, builds the test preset and runs the unit tests, the
# command-runner tests and the real-window tests through ctest; then builds the core again with
# clang under AddressSanitizer and UndefinedBehaviorSanitizer and runs the unit tests, the
# runner's tests and a short run of every fuzz target there.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
install_packages
build_preset test
build_preset sanitize
cd "$ROOT"
ctest --preset test "$@"
ctest --preset sanitize "$@"
