#!/usr/bin/env bash
# Installs a release archive for the current user in the layout the app updates itself in:
#
#   ~/.local/lib/vossel-rovaru/versions/<version>/   the archive's tree (bin/, share/)
#   ~/.local/lib/vossel-rovaru/current -> versions/<version>
#   ~/.local/bin/vossel-rovaru -> ../lib/vossel-rovaru/current/bin/vossel-rovaru
#   ~/.local/share/icons and metainfo: links into current/share/, one per file
#   ~/.local/share/applications/<id>.desktop: the archive's entry, starting current/bin/vossel-rovaru
#     and registering it as the handler of vossel-rovaru: links (x-scheme-handler/vossel-rovaru)
#
#   scripts/install-user.sh vossel-rovaru-<version>-linux-x86_64.tar.gz
#   scripts/install-user.sh --uninstall
#
# --uninstall removes all of that again, every version the updater installed with it, and the
# cache WebKit keeps for the app; it removes only the links of the desktop's folders that lead
# into the installation. The user's data stays: the settings and offline library
# ($XDG_DATA_HOME/<bundle identifier>) and the web app's storage ($XDG_DATA_HOME/vossel-rovaru).
#
# Everything the desktop reads goes through `current`, so an update, which only switches that
# link, brings the new version's icons and metadata with it. The desktop entry is the one file
# written here: it names the program by its full path, since ~/.local/bin is not on every
# session's PATH.
#
# The desktop finds the handler of vossel-rovaru: links through the cache of the applications
# folder's MIME types, which update-desktop-database (desktop-file-utils) rewrites after the
# entry is written or removed. Without it, a desktop that reads the entries themselves still
# finds the handler; otherwise `xdg-mime default <id>.desktop x-scheme-handler/vossel-rovaru`
# names it.
set -euo pipefail
data="${XDG_DATA_HOME:-$HOME/.local/share}"
root="$HOME/.local/lib/vossel-rovaru"

# Rewrites the cache of the applications folder's MIME types, where the desktop looks up the
# handler of a link's scheme. A cache that lists no type at all is as good as none and is removed,
# so that an uninstall leaves the folder as it found it.
refresh_mime_cache() {
  local folder="$data/applications"
  command -v update-desktop-database >/dev/null || return 0
  [ -d "$folder" ] || return 0
  update-desktop-database "$folder" 2>/dev/null || return 0
  if [ "$(cat "$folder/mimeinfo.cache" 2>/dev/null)" = "[MIME Cache]" ]; then
    rm -f "$folder/mimeinfo.cache"
  fi
}

uninstall() {
  # The desktop entries this installation wrote carry the names of the entries it holds.
  local entry link dir
  for entry in "$root"/current/share/applications/*.desktop; do
    [ -f "$entry" ] && rm -f "$data/applications/$(basename "$entry")"
  done
  # Only links that lead into the installation, and the folders that are empty once they go.
  for folder in metainfo icons; do
    [ -d "$data/$folder" ] || continue
    find "$data/$folder" -type l -lname "$root/*" -print0 | while IFS= read -r -d '' link; do
      rm -f "$link"
      dir="$(dirname "$link")"
      while [ "$dir" != "$data/$folder" ] && rmdir "$dir" 2>/dev/null; do dir="$(dirname "$dir")"; done
    done
  done
  refresh_mime_cache
  link="$HOME/.local/bin/vossel-rovaru"
  if [ -L "$link" ] && [ "$(readlink "$link")" = "../lib/vossel-rovaru/current/bin/vossel-rovaru" ]; then
    rm -f "$link"
  fi
  rm -rf "$root" "$root".incoming-* "${XDG_CACHE_HOME:-$HOME/.cache}/vossel-rovaru"
  echo "Removed vossel-rovaru from $HOME; the settings and the web app's storage in $data stay"
}
if [ "${1:-}" = "--uninstall" ]; then
  uninstall
  exit 0
fi

archive="$(realpath "$1")"
incoming="$(mktemp -d "$root.incoming-XXXXXX" 2>/dev/null || { mkdir -p "$(dirname "$root")"; mktemp -d "$root.incoming-XXXXXX"; })"
trap 'rm -rf "$incoming"' EXIT
tar -xzf "$archive" -C "$incoming" --no-same-owner
version="$("$incoming/bin/vossel-rovaru" --version | awk '{print $2}')"

mkdir -p "$root/versions" "$HOME/.local/bin"
rm -rf "$root/versions/$version"
mv "$incoming" "$root/versions/$version"
# The switch is one rename of a fresh link over `current`, as the updater does it.
ln -sfn "versions/$version" "$root/.current-new"
mv -T "$root/.current-new" "$root/current"
ln -sfn "../lib/vossel-rovaru/current/bin/vossel-rovaru" "$HOME/.local/bin/vossel-rovaru"

for folder in metainfo icons; do
  [ -d "$root/current/share/$folder" ] || continue
  (
    cd "$root/current/share/$folder"
    find . -type f -print0 | while IFS= read -r -d '' file; do
      mkdir -p "$data/$folder/$(dirname "$file")"
      ln -sfn "$root/current/share/$folder/${file#./}" "$data/$folder/${file#./}"
    done
  )
done
# The program's path is quoted, so that a home folder with spaces in its name still makes one
# argument. Inside the quotes the entry's rules want two backslashes before a quote, a dollar sign
# or a backquote, and four for a backslash.
program="$root/current/bin/vossel-rovaru"
exec_arg=""
for ((i = 0; i < ${#program}; i++)); do
  c="${program:i:1}"
  case "$c" in
    \\) exec_arg+='\\\\' ;;
    '"' | '`' | '$') exec_arg+="\\\\$c" ;;
    *) exec_arg+="$c" ;;
  esac
done
for entry in "$root"/current/share/applications/*.desktop; do
  [ -f "$entry" ] || continue
  mkdir -p "$data/applications"
  installed="$data/applications/$(basename "$entry")"
  EXEC_ARG="$exec_arg" awk '
    /^Exec=vossel-rovaru( |$)/ {
      sub(/^Exec=vossel-rovaru/, "")
      print "Exec=\"" ENVIRON["EXEC_ARG"] "\"" $0
      next
    }
    { print }
  ' "$entry" >"$installed.new"
  mv "$installed.new" "$installed"
done
refresh_mime_cache
echo "Installed vossel-rovaru $version in $root (started by ~/.local/bin/vossel-rovaru)"
