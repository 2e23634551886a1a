#!/usr/bin/env bash
# Fails when a source file includes a header from a floor above its own, when a file outside the
# GTK backend includes a toolkit header, or when files include each other in a circle, within a
# folder as well as between folders. The libraries of the build stop most upward calls at link
# time; this catches the rest, such as an upward include of inline code, and the arrows that
# climb inside a floor, where no library stands between the files.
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
quoted_include_pattern='^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"'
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

# The circles of the include graph over src/. A header and the source file of its name are one
# unit ("registry/registry" for registry.h and registry.cpp): a unit depends on what either file
# includes, since what the source calls is what the header's users link to. So a header that
# includes "b.h" while b.cpp includes it back closes a circle, though no file is included twice.
# Each circle is one strongly connected part of the graph, printed as its sorted units and then
# the includes of one round through it, from its first unit back to it.
include_circles() {
  awk -v quote='"' '
    # The first input lists the headers of the tree, so that only includes of them are arrows.
    FNR == NR { header[$0] = 1; next }
    {
      file = $0
      sub(/:.*/, "", file)
      target = $0
      sub(/^[^"]*"/, "", target)
      sub(/".*/, "", target)
      # A name without a folder is looked up beside the including file, as the compiler does.
      if (target !~ /\//) {
        folder = substr(file, 5)
        sub(/[^\/]*$/, "", folder)
        target = folder target
      }
      if (!(("src/" target) in header)) next
      from = unit_of(substr(file, 5))
      to = unit_of(target)
      if (from == to || ((from, to) in arrow)) next
      arrow[from, to] = file " includes " quote target quote
      next_of[from] = next_of[from] " " to
      units[from] = 1
      units[to] = 1
    }
    function unit_of(path) {
      sub(/\.[^.\/]*$/, "", path)
      return path
    }
    # Tarjan: the strongly connected parts of the graph, each found once its root is done.
    function strong(v,    count, targets, i, w, part, members) {
      index_of[v] = low[v] = counter++
      stack[++depth] = v
      on_stack[v] = 1
      count = split(next_of[v], targets, " ")
      for (i = 1; i <= count; i++) {
        w = targets[i]
        if (!(w in index_of)) {
          strong(w)
          if (low[w] < low[v]) low[v] = low[w]
        } else if ((w in on_stack) && index_of[w] < low[v]) {
          low[v] = index_of[w]
        }
      }
      if (low[v] != index_of[v]) return
      members = 0
      do {
        w = stack[depth--]
        delete on_stack[w]
        part[++members] = w
      } while (w != v)
      if (members > 1) report(part, members)
    }
    function report(part, members,    i, j, swap, inside, key) {
      for (i = 2; i <= members; i++) {
        for (j = i; j > 1 && part[j - 1] > part[j]; j--) {
          swap = part[j]; part[j] = part[j - 1]; part[j - 1] = swap
        }
      }
      key = part[1]
      for (i = 1; i <= members; i++) inside[part[i]] = 1
      for (i = 2; i <= members; i++) key = key " " part[i]
      print key "\t" round_from(part[1], inside)
    }
    # The shortest round from `start` back to it inside one part, as its includes.
    function round_from(start, inside,    queue, head, tail, v, count, targets, i, w, came, text) {
      queue[tail = 1] = start
      for (head = 1; head <= tail; head++) {
        v = queue[head]
        count = split(next_of[v], targets, " ")
        for (i = 1; i <= count; i++) {
          w = targets[i]
          if (!(w in inside)) continue
          if (w == start) {
            text = arrow[v, w]
            for (; v != start; v = came[v]) text = arrow[came[v], v] "; " text
            return text
          }
          if (w in came) continue
          came[w] = v
          queue[++tail] = w
        }
      }
    }
    END { for (v in units) if (!(v in index_of)) strong(v) }
  ' <(find src -name '*.h' | sort) \
    <(grep -rnE --include='*.h' --include='*.cpp' --include='*.c' "$quoted_include_pattern" src)
}

while IFS=$'\t' read -r units round; do
  echo "an include circle through $units: $round" >&2
  failures=$((failures + 1))
done < <(include_circles)

while IFS= read -r file; do
  case "$file" in src/backends/gtk/*) continue ;; esac
  echo "$file includes a toolkit header outside src/backends/gtk" >&2
  failures=$((failures + 1))
done < <(grep -rlE --include='*.h' --include='*.cpp' --include='*.c' "$toolkit_pattern" src)

if [ "$failures" -gt 0 ]; then
  echo "$failures include(s) point up or out of their floor, or close a circle" >&2
  exit 1
fi
echo "every include points down, and none closes a circle"
