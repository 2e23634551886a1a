#!/usr/bin/env bash
# Builds and runs the app. Without a display (a server, a CI machine) it runs under Xvfb.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
install_packages
build_preset release
app="$ROOT/build/release/vossel-rovaru"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running the window under Xvfb." >&2
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$app" "$@"
fi
exec "$app" "$@"
