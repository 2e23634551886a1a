#!/usr/bin/env bash
# Fails when a source file includes a header from a floor above its own, or when a file outside
# the GTK backend includes a toolkit header. The libraries of the build stop most upward calls at
# link time; this catches the rest, such as an upward include of inline code.
#
#   tests/floors/check_includes.sh [SOURCE_ROOT]
set -euo pipefail
cd "${1:-$(dirname "${BASH_SOURCE[0]}")/../..}"

# What each floor may include, besides itself and the generated "embedded/" headers.
declare -A allowed=(
  [base]=""
  [config]="base"
  [platform]="base config"
  [commands]="base config platform"
  [update]="base config"
  [facilities]="base config platform commands"
  [registry]="base config platform commands update facilities"
  [backends/xdg]="base config platform"
  [backends/headless]="base config platform backends/xdg"
  [backends/gtk]="base config platform commands update facilities registry backends/xdg"
  [app]="base config platform commands update facilities registry backends/xdg backends/headless backends/gtk"
  [tools]="base config platform commands update facilities registry backends/xdg backends/headless"
)

floor_of() {
  local path="$1" first rest
  first="${path%%/*}"
  if [ "$first" = backends ]; then
    rest="${path#backends/}"
    floor="backends/${rest%%/*}"
  else
    floor="$first"
  fi
}

# One pass of grep over the tree; the rest is done by the shell itself, without a process per line.
failures=0
include_pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+/[^"]+"'
toolkit_pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(gtk|gdk|glib|gio|webkit2|libsoup|JavaScriptCore)[/.-]'
while IFS=: read -r file _ text; do
  floor_of "${file#src/}"
  own="$floor"
  if [ -z "${allowed[$own]+set}" ]; then
    echo "$file: the folder $own is no known floor" >&2
    failures=$((failures + 1))
    continue
  fi
  target="${text#*\"}"
  target="${target%%\"*}"
  floor_of "$target"
  [ "$floor" = "$own" ] || [ "$floor" = embedded ] && continue
  if [[ " ${allowed[$own]} " != *" $floor "* ]]; then
    echo "$file includes \"$target\": $own may not include $floor" >&2
    failures=$((failures + 1))
  fi
done < <(grep -rnE --include='*.h' --include='*.cpp' --include='*.c' "$include_pattern" src)

while IFS= read -r file; do
  case "$file" in src/backends/gtk/*) continue ;; esac
  echo "$file includes a toolkit header outside src/backends/gtk" >&2
  failures=$((failures + 1))
done < <(grep -rlE --include='*.h' --include='*.cpp' --include='*.c' "$toolkit_pattern" src)

if [ "$failures" -gt 0 ]; then
  echo "$failures include(s) point up or out of their floor" >&2
  exit 1
fi
echo "every include points down"
