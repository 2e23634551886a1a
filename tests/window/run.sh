#!/usr/bin/env bash
# Runs the real-window tests: the app's test build driven through WebKitWebDriver on an X display.
#
#   tests/window/run.sh PATH/TO/vossel-rovaru [PATH/TO/vossel_drop_target]
#
# Uses the display in DISPLAY when one answers, and otherwise a private Xvfb screen of 1920 x 1080.
# Extra arguments for `node --test` (for instance --test-name-pattern=...) go in NODE_TEST_ARGS.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ $# -lt 1 ]; then
  echo "usage: $0 PATH/TO/vossel-rovaru [PATH/TO/vossel_drop_target]" >&2
  exit 2
fi
export VOSSEL_APP="$(realpath "$1")"
if [ $# -ge 2 ]; then
  export VOSSEL_DROP_TARGET="$(realpath "$2")"
fi

cd "$here"
if [ ! -d node_modules/selenium-webdriver ]; then
  npm ci --no-audit --no-fund
fi

# The tests start one app at a time: each owns the pointer, the keyboard focus and the screen.
read -r -a extra <<<"${NODE_TEST_ARGS:-}"
tests=(node --test --test-concurrency=1 "${extra[@]}" "$here/")
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "${tests[@]}"
fi
exec xvfb-run -a -s "-screen 0 1920x1080x24" "${tests[@]}"
