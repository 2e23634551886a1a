#!/usr/bin/env bash
# Runs the real-window tests: the app's test build driven through WebKitWebDriver on an X display.
#
#   tests/window/run.sh PATH/TO/vossel-rovaru [PATH/TO/vossel_drop_target]
#
# Uses the display in DISPLAY when one answers, and otherwise a private Xvfb screen of 1920 x 1080.
# Extra arguments for `node --test` (for instance --test-name-pattern=...) go in NODE_TEST_ARGS.
#
# The tests and every app they start talk to loopback only: each app gets a web-app origin on
# loopback from the harness. Run as root, this script proves it: the tests run in a network
# namespace of their own whose one interface is loopback, so nothing they start can resolve a
# name or reach an address beyond it. The namespace's default route leads into loopback as well,
# so that the webview takes the machine for online, as on a connected machine, while a packet for
# any other address goes nowhere. Where no namespace can be made (not root, say), the tests run
# on this machine's network and say so; the harness then still refuses to start an app without
# a loopback web-app origin.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ $# -lt 1 ]; then
  echo "usage: $0 PATH/TO/vossel-rovaru [PATH/TO/vossel_drop_target]" >&2
  exit 2
fi

# The test packages come from the registry, before the network is left behind.
if [ ! -d "$here/node_modules/selenium-webdriver" ]; then
  (cd "$here" && npm ci --no-audit --no-fund)
fi

case "${VOSSEL_WINDOW_NETWORK:-}" in
  '')
    if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
      VOSSEL_WINDOW_NETWORK=entering exec unshare --net "$0" "$@"
    fi
    echo "$0: no network namespace of loopback alone can be made here (it needs root and" \
      "unshare --net); the tests run on this machine's network" >&2
    export VOSSEL_WINDOW_NETWORK=machine
    ;;
  entering)
    ip link set lo up
    ip route add default dev lo
    ip -6 route add default dev lo 2>/dev/null || true
    if [ "$(ip -o link show | wc -l)" -ne 1 ]; then
      echo "$0: the test namespace holds more than loopback:" >&2
      ip -o link show >&2
      exit 1
    fi
    export VOSSEL_WINDOW_NETWORK=loopback
    ;;
esac

export VOSSEL_APP="$(realpath "$1")"
if [ $# -ge 2 ]; then
  export VOSSEL_DROP_TARGET="$(realpath "$2")"
fi

cd "$here"

# The tests start one app at a time: each owns the pointer, the keyboard focus and the screen.
read -r -a extra <<<"${NODE_TEST_ARGS:-}"
tests=(node --test --test-concurrency=1 "${extra[@]}" "$here/")
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "${tests[@]}"
fi
exec xvfb-run -a -s "-screen 0 1920x1080x24" "${tests[@]}"
