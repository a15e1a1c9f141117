#!/usr/bin/env bash
# Builds Gridlark (installing what it needs) and runs every test; ends with ctest's summary.
# Usage: scripts/test.sh [preset]   (dev by default; asan runs the same tests under the sanitizers)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
preset="${1:-dev}"
bash "$here/scripts/setup.sh" "$preset"
cd "$here"
ctest --preset "$preset" -j "$(nproc)"
