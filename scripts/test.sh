#!/usr/bin/env bash
# Runs every test: installs missing packages, builds the test preset and runs the unit tests, the
# command-runner tests, the real-window tests and the install and release tests through ctest;
# then builds the core again with clang under AddressSanitizer and UndefinedBehaviorSanitizer and
# runs the unit tests, the runner's tests and a short run of every fuzz target there. It also
# builds the benchmarks, without running them, so that none can stop compiling unseen, and the
# `package` preset: a Release build with a minisign key of its own, which the release test packs,
# signs, checks with lintian and installs. It may be started from any folder; its arguments go to
# ctest.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
install_packages
build_preset test
build_preset sanitize
build_preset bench
prepare_package_build
build_preset package
cd "$ROOT"
ctest --preset test "$@"
ctest --preset sanitize "$@"
