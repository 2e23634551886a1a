#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks the installed tree: the program tells its
# version and its help without a display, the manual page is there, compressed as a package
# wants it, and the desktop entry and the AppStream metadata pass their validators.
#
#   tests/install/check_install.sh BUILD_DIR BUNDLE_IDENTIFIER
set -euo pipefail
build="$1"
id="$2"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
expect() {
  [ -e "$prefix/$1" ] || fail "missing from the installed tree: $1"
}
expect bin/vossel-rovaru
expect "share/applications/$id.desktop"
expect "share/metainfo/$id.metainfo.xml"
expect share/man/man1/vossel-rovaru.1.gz
for size in 32x32 128x128 256x256; do expect "share/icons/hicolor/$size/apps/$id.png"; done

# --help and --version answer on standard output with no display to open: no X or Wayland
# display, and nothing of the window system on standard error.
no_display() { env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/vossel-rovaru" "$@"; }
for option in --version --help; do
  status=0
  no_display "$option" >"$prefix/out" 2>"$prefix/err" || status=$?
  [ "$status" -eq 0 ] || fail "$option without a display ended with status $status: $(cat "$prefix/err")"
  [ ! -s "$prefix/err" ] || fail "$option without a display wrote to standard error: $(cat "$prefix/err")"
done
version="$(no_display --version)"
case "$version" in
  "vossel-rovaru "[0-9]*) ;;
  *) fail "the installed program said: $version" ;;
esac
no_display --help | head -1 | grep -qx "Usage: vossel-rovaru \[OPTION\] \[vossel-rovaru:LINK...\]" ||
  fail "--help does not begin with its usage line: $(no_display --help | head -1)"
for option in --devtools --help --version; do
  no_display --help | grep -qE "^  $option " || fail "--help does not describe $option"
done
# A full disk is not an answer.
if no_display --help >/dev/full 2>/dev/null; then fail "--help into a full disk reported success"; fi

# The manual page: gzip -9n (no file name, no time stamp in the header), and man reads it
# without a warning.
page="$prefix/share/man/man1/vossel-rovaru.1.gz"
python3 - "$page" <<'PY' || fail "the manual page's gzip header carries a name or a time stamp"
import sys
header = open(sys.argv[1], "rb").read(10)
assert header[:2] == b"\x1f\x8b", header
assert header[3] & 0x08 == 0, "file name stored"
assert header[4:8] == b"\0\0\0\0", "time stamp stored"
PY
warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
[ -z "$warnings" ] || fail "man warns about the manual page: $warnings"
LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -qF "vossel-rovaru ${version#vossel-rovaru }" ||
  fail "the manual page does not name the version ${version#vossel-rovaru }"

# The desktop entry names the window it starts: the app gives its windows the bundle identifier
# as their application ID (Wayland's app ID, X11's WM_CLASS), which is the entry's own name.
entry="$prefix/share/applications/$id.desktop"
desktop-file-validate "$entry"
grep -qxF "StartupWMClass=$id" "$entry" || fail "the desktop entry's StartupWMClass is not $id"
# It handles links of the app's scheme, and passes them to the program as its arguments.
grep -qxF "MimeType=x-scheme-handler/vossel-rovaru;" "$entry" ||
  fail "the desktop entry does not declare x-scheme-handler/vossel-rovaru"
grep -qxF "Exec=vossel-rovaru %U" "$entry" || fail "the desktop entry does not pass the links (%U)"

# AppStream: valid, and no note even at the pedantic level, but one: a component ID under the
# reserved .example domain, the placeholder that a real deployment replaces, is not a known
# top-level domain.
metainfo="$prefix/share/metainfo/$id.metainfo.xml"
appstreamcli validate --no-net --pedantic --explain "$metainfo" >"$prefix/appstream.out" 2>&1 || {
  cat "$prefix/appstream.out" >&2
  fail "appstreamcli validate fails on the metadata"
}
notes="$(grep -E '^[EWIP]: ' "$prefix/appstream.out" || true)"
case "$id" in example.*) notes="$(grep -vxF "I: $id:3: cid-maybe-not-rdns $id" <<<"$notes" || true)" ;; esac
[ -z "$notes" ] || {
  cat "$prefix/appstream.out" >&2
  fail "appstreamcli validate --pedantic notes: $notes"
}
python3 - "$metainfo" "${version#vossel-rovaru }" <<'PY' || fail "the AppStream metadata is incomplete"
import sys, xml.etree.ElementTree as ET
component = ET.parse(sys.argv[1]).getroot()
version = sys.argv[2]
summary = component.findtext("summary")
assert not summary.startswith("The "), summary
for kind in ("homepage", "help", "contact"):
    assert component.find(f"url[@type='{kind}']") is not None, f"no {kind} URL"
assert component.findtext("developer_name"), "no developer"
pictures = [i.text for i in component.iter("image")]
assert [p.rsplit("/", 1)[1] for p in pictures] == ["bootstrap.png", "offline.png"], pictures
assert all(p.startswith("https://") for p in pictures), pictures
releases = component.findall("releases/release")
assert releases and releases[0].get("version") == version, [r.attrib for r in releases]
assert releases[0].findall("description/ul/li"), "the newest release says nothing of its changes"
rating = component.find("content_rating[@type='oars-1.1']")
assert rating is not None and rating.find("content_attribute[@id='social-info']") is not None, \
    "no content rating for an app that uploads the user's files"
PY
echo "installed tree of $version: help and version without a display, a manual page, and" \
  "desktop-file-validate and appstreamcli validate --pedantic pass"
