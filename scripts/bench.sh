#!/usr/bin/env bash
# Builds the benchmarks in Release and runs each one; every variant of a goal runs side by side
# in the same process so that the figures compare.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
install_packages
build_preset bench
# Each benchmark stays on one core (VOSSEL_BENCH_CPU, 0 unless set). On these two-core virtual
# machines a process that the scheduler moves between cores was seen to run some benchmarks
# half again slower for its whole life, which made the figures of one run disagree with the next.
cpu="${VOSSEL_BENCH_CPU:-0}"
for bench in "$ROOT"/build/bench/*_bench; do
  echo "== $(basename "$bench") (on core $cpu)"
  taskset -c "$cpu" "$bench" "$@"
done
echo "== update_bench.sh"
bash "$ROOT/bench/update_bench.sh" "$ROOT/build/bench/vossel-update-driver"
