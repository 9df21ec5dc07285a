#!/usr/bin/env bash
# headunit-sim's limits on whole processes (limits.py says what is measured):
#   bench/sim-limits/run.sh [BUILD_DIR] [limits.py options]   # default: build
set -euo pipefail
SRC=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$SRC/build}
shift || true
exec python3 "$SRC/bench/sim-limits/limits.py" --bin "$BUILD/bin" "$@"
