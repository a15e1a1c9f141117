#!/usr/bin/env bash
# Builds Gridlark (installing what it needs) and starts it with the given files.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
bash "$here/scripts/setup.sh" dev
exec "$here/build/dev/src/gridlark" "$@"
