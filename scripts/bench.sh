#!/usr/bin/env bash
# Builds the benchmarks in Release and runs each one; every variant of a goal runs side by side
# in the same process so that the figures compare.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
install_packages
build_preset bench
for bench in "$ROOT"/build/bench/*_bench; do
  echo "== $(basename "$bench")"
  "$bench" "$@"
done
