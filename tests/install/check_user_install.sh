#!/usr/bin/env bash
# The user installation across an update: scripts/install-user.sh installs a release archive in a
# home of its own, the updater (vossel-update-driver, the app's own install code) then installs a
# later version, and the desktop entry, the icons and the AppStream metadata that the desktop
# reads must be the new version's, with the entry starting the program by a path that works
# without ~/.local/bin on PATH. The uninstall then leaves the user's own files and data as they
# were before the installation, and nothing of the app.
#
#   tests/install/check_user_install.sh SOURCE_DIR BUILD_DIR BUNDLE_IDENTIFIER
set -euo pipefail
source_dir="$(realpath "$1")"
build="$(realpath "$2")"
id="$3"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Two release trees: this build's, and the same tree holding the later build of the app, whose
# metadata names its version as a release of it would.
cmake --install "$build" --prefix "$scratch/old" >/dev/null
old="$("$scratch/old/bin/vossel-rovaru" --version | awk '{print $2}')"
cp -a "$scratch/old" "$scratch/new"
cp "$build/vossel-rovaru-next" "$scratch/new/bin/vossel-rovaru"
new="$("$scratch/new/bin/vossel-rovaru" --version | awk '{print $2}')"
[ "$old" != "$new" ] || fail "the two builds tell the same version $old"
sed -i "s/<release version=\"$old\"/<release version=\"$new\"/" \
  "$scratch/new/share/metainfo/$id.metainfo.xml"
for tree in old new; do
  tar --owner=0 --group=0 --numeric-owner -czf "$scratch/$tree.tar.gz" -C "$scratch/$tree" .
done
minisign -G -W -p "$scratch/key.pub" -s "$scratch/key.key" >/dev/null
minisign -S -s "$scratch/key.key" -m "$scratch/new.tar.gz" -t "vossel-rovaru $new linux-x86_64" >/dev/null

# A home with a path that needs quoting in a desktop entry, and a PATH without ~/.local/bin.
home="$scratch/home with space"
mkdir -p "$home"
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" PATH=/usr/bin:/bin
# What the user has before the app: another program's entry, icon and metadata in the folders the
# installation writes to, and the data of an earlier installation of the app (settings and the
# web app's storage), which an uninstall must leave as it finds it.
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_DATA_HOME/icons/hicolor/32x32/apps" \
  "$XDG_DATA_HOME/metainfo" "$XDG_DATA_HOME/$id" "$XDG_DATA_HOME/vossel-rovaru/storage" "$home/.local/bin"
echo "[Desktop Entry]" >"$XDG_DATA_HOME/applications/other.desktop"
echo "icon" >"$XDG_DATA_HOME/icons/hicolor/32x32/apps/other.png"
ln -s "$XDG_DATA_HOME/applications/other.desktop" "$XDG_DATA_HOME/metainfo/other.metainfo.xml"
echo '{"download_folder":"/somewhere"}' >"$XDG_DATA_HOME/$id/vossel-settings.json"
echo "local storage" >"$XDG_DATA_HOME/vossel-rovaru/storage/origin"
ln -s /usr/bin/true "$home/.local/bin/other"
home_before() { (cd "$home" && find . \( -type f -o -type l \) -print0 | sort -z | xargs -0 sha256sum); }
home_before >"$scratch/before.sha256"
"$source_dir/scripts/install-user.sh" "$scratch/old.tar.gz" >/dev/null

entry="$XDG_DATA_HOME/applications/$id.desktop"
metainfo="$XDG_DATA_HOME/metainfo/$id.metainfo.xml"
# What the desktop sees: the version the entry starts, the version the metadata names, and
# icons that lead to a file.
check_version() {
  local wanted="$1" program
  desktop-file-validate "$entry" || fail "the installed desktop entry does not validate"
  program="$(sed -n 's/^Exec="\(.*\)" %U$/\1/p' "$entry")"
  case "$program" in
    /*) ;;
    *) fail "the desktop entry does not name the program by a full path: $(grep ^Exec= "$entry")" ;;
  esac
  # Links of the app's scheme start it with the link as its argument, and the desktop's cache of
  # the applications' MIME types names it as their handler.
  grep -qxF "MimeType=x-scheme-handler/vossel-rovaru;" "$entry" ||
    fail "the installed desktop entry does not handle vossel-rovaru: links"
  grep -qxF "x-scheme-handler/vossel-rovaru=$id.desktop;" "$XDG_DATA_HOME/applications/mimeinfo.cache" ||
    fail "the applications' MIME cache does not name $id.desktop for vossel-rovaru: links"
  [ "$("$program" --version)" = "vossel-rovaru $wanted" ] ||
    fail "the desktop entry starts $("$program" --version), wanted $wanted"
  grep -q "<release version=\"$wanted\"" "$metainfo" ||
    fail "the installed metadata names $(grep -o 'release version="[^"]*"' "$metainfo"), wanted $wanted"
  for size in 32x32 128x128 256x256; do
    [ -f "$XDG_DATA_HOME/icons/hicolor/$size/apps/$id.png" ] || fail "no $size icon for version $wanted"
  done
}
check_version "$old"

"$build/vossel-update-driver" install "$home/.local/lib/vossel-rovaru/current/bin/vossel-rovaru" \
  "$scratch/new.tar.gz" "$scratch/new.tar.gz.minisig" "$scratch/key.pub" "$new" >/dev/null
check_version "$new"
echo "the user installation follows the update from $old to $new"

# The uninstall: the user's files and data as they were, and nothing of the app, its versions or
# the cache WebKit keeps for it.
mkdir -p "$XDG_CACHE_HOME/vossel-rovaru/WebKitCache"
"$source_dir/scripts/install-user.sh" --uninstall >/dev/null
home_before | diff -u "$scratch/before.sha256" - >&2 ||
  fail "after the uninstall the home's files are not those it had before the installation"
leftovers="$(cd "$home" && find . -path "./.local/share/$id" -prune -o \
  -path ./.local/share/vossel-rovaru -prune -o \( -name '*vossel-rovaru*' -o -name "$id*" \) -print)"
[ -z "$leftovers" ] || fail "the uninstall left behind: $leftovers"
for folder in icons/hicolor/128x128 icons/hicolor/256x256; do
  [ ! -e "$XDG_DATA_HOME/$folder" ] || fail "the uninstall left the empty folder $folder"
done
"$source_dir/scripts/install-user.sh" --uninstall >/dev/null || fail "a second uninstall failed"
echo "the uninstall leaves the user's files and data as they were and nothing of the app"
