#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks the installed tree: the program runs and
# tells its version, and the desktop entry and the AppStream metadata pass their validators.
#
#   tests/install/check_install.sh BUILD_DIR BUNDLE_IDENTIFIER
set -euo pipefail
build="$1"
id="$2"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
expect() {
  [ -e "$prefix/$1" ] || { echo "missing from the installed tree: $1" >&2; exit 1; }
}
expect bin/vossel-rovaru
expect "share/applications/$id.desktop"
expect "share/metainfo/$id.metainfo.xml"
for size in 32x32 128x128 256x256; do expect "share/icons/hicolor/$size/apps/$id.png"; done

version="$("$prefix/bin/vossel-rovaru" --version)"
case "$version" in
  "vossel-rovaru "[0-9]*) ;;
  *) echo "the installed program said: $version" >&2; exit 1 ;;
esac
desktop-file-validate "$prefix/share/applications/$id.desktop"
appstreamcli validate --no-net --explain "$prefix/share/metainfo/$id.metainfo.xml"
echo "installed tree of $version passes desktop-file-validate and appstreamcli validate"
