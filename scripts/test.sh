#!/usr/bin/env bash
# Runs every test: installs missing packages, builds the test preset, then runs the unit tests,
# the command-runner tests and the real-window tests through ctest.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
install_packages
build_preset test
cd "$ROOT"
ctest --preset test "$@"
