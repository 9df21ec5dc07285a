#!/bin/sh
# The cost of one request of a program to the simulated unit, native and
# under Wine: unit-request-bench is installed as the unit's front end (it
# starts at boot) and prints one line.
#   bench/unit_request.sh [BUILD_DIR [WIN32_BUILD_DIR]]
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
win32=${2:-$here/build-win32}
run() {
    programs=$(mktemp -d) root=$(mktemp -d)
    cp "$1" "$programs/$2"
    "$build/bin/headunit-sim" --root "$root/disk" --programs "$programs" --port 0 --headless \
        --no-gps --wine-prefixes "$win32/wine-slots" >"$root/log" 2>&1 &
    sim=$!
    for _ in $(seq 1 300); do
        grep -q "unit request round trip" "$root/log" && break
        sleep 0.1
    done
    kill "$sim"
    wait "$sim" 2>/dev/null || true
    echo "$3: $(grep -o 'unit request round trip.*' "$root/log" || echo 'no result')"
    rm -rf "$programs" "$root"
}
run "$build/bin/unit-request-bench" QZOrvetta "native (Unix socket)"
if [ -x "$win32/bin/unit-request-bench.exe" ]; then
    run "$win32/bin/unit-request-bench.exe" QZOrvetta.exe "Win32 under Wine (TCP)"
fi
