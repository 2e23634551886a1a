#!/usr/bin/env bash
# Builds and runs the app. Until the window shell lands this runs the headless command runner,
# vossel-invoke, which reads JSON-line invocations from standard input.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
install_packages
build_preset release
echo "The window shell is not built yet; running the command runner (JSON lines on stdin)." >&2
exec "$ROOT/build/release/vossel-invoke" "$@"
