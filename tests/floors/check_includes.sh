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
  case "$1" in
    backends/*) echo "${1%%/*}/$(cut -d/ -f2 <<<"$1")" ;;
    *) echo "${1%%/*}" ;;
  esac
}

failures=0
while IFS= read -r file; do
  relative="${file#src/}"
  floor="$(floor_of "$relative")"
  if [ -z "${allowed[$floor]+set}" ]; then
    echo "$file: the folder $floor is no known floor" >&2
    failures=$((failures + 1))
    continue
  fi
  while IFS= read -r target; do
    [ -n "$target" ] || continue
    target_floor="$(floor_of "$target")"
    [ "$target_floor" = "$floor" ] && continue
    [ "$target_floor" = "embedded" ] && continue
    if ! grep -qw -- "$target_floor" <<<"${allowed[$floor]}"; then
      echo "$file includes \"$target\": $floor may not include $target_floor" >&2
      failures=$((failures + 1))
    fi
  done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+\/[^"]+)".*/\1/p' "$file")
  if [ "$floor" != "backends/gtk" ] &&
     grep -qE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(gtk|gdk|glib|gio|webkit2|libsoup|JavaScriptCore)[/.-]' "$file"; then
    echo "$file includes a toolkit header outside src/backends/gtk" >&2
    failures=$((failures + 1))
  fi
done < <(find src -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) | sort)

if [ "$failures" -gt 0 ]; then
  echo "$failures include(s) point up or out of their floor" >&2
  exit 1
fi
echo "every include points down"
