#!/usr/bin/env bash
# Compiles the example page against the bridge's declarations with TypeScript's strict checks:
# what an author may write compiles, and each line marked `@ts-expect-error` must be an error.
#
#   tests/types/run.sh PATH/TO/bridge-api.d.ts
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [ $# -ne 1 ]; then
  echo "usage: $0 PATH/TO/bridge-api.d.ts" >&2
  exit 2
fi
declarations="$(realpath "$1")"

cd "$here"
if [ ! -x node_modules/.bin/tsc ]; then
  npm ci --no-audit --no-fund
fi
node_modules/.bin/tsc --version
exec node_modules/.bin/tsc --strict --noEmit --target es2022 --module es2022 \
  --lib es2022,dom,dom.iterable --noUnusedLocals \
  "$declarations" "$here/example_page.ts"
