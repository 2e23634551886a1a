#!/usr/bin/env bash
# Builds and runs the app. Without a display (a server, a CI machine) it runs under Xvfb. It may
# be started from any folder; the arguments go to the app. VOSSEL_APP_PRESET runs another
# preset's build (for example "dev") instead of the Release one.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
install_packages
preset="${VOSSEL_APP_PRESET:-release}"
build_preset "$preset"
app="$ROOT/build/$preset/vossel-rovaru"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running the window under Xvfb." >&2
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$app" "$@"
fi
exec "$app" "$@"
