#!/usr/bin/env bash
# The instructions the front end's threads run per host second in the
# background at --speed 1, counted by callgrind (repeatable where CPU time is
# not): for each build folder given, a headless headunit-sim with the GPS log
# on Com1 starts QZOrvetta under valgrind; the counts start once start-up is
# over (START_SECONDS) and cover SECONDS.
#
#   wake_instructions.sh [--seconds 30] [--log NMEA_LOG] BUILD_DIR...
#
# Printed per build: instructions per host second of each thread that ran
# any (callgrind numbers them in order of creation: 1 is the UI thread, 4
# the GPS reader).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
seconds=30
start_seconds=25
log="$here/../../../shared/data/nmea/ublox-zed-f9p-nmea.log"
builds=()
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds="$2"; shift 2 ;;
        --log) log="$2"; shift 2 ;;
        -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
        *) builds+=("$(cd "$1" && pwd)"); shift ;;
    esac
done
[ ${#builds[@]} -gt 0 ] || { echo "wake_instructions: no build folder given" >&2; exit 2; }
for tool in valgrind callgrind_control; do
    command -v "$tool" >/dev/null || { echo "wake_instructions: $tool is missing" >&2; exit 1; }
done
log="$(cd "$(dirname "$log")" && pwd)/$(basename "$log")"

work="$(mktemp -d -t qz-wake-instr-XXXXXX)"
sim=""
cleanup() {
    if [ -n "$sim" ]; then
        kill "$sim" 2>/dev/null || true
        wait "$sim" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

n=0
for build in "${builds[@]}"; do
    n=$((n + 1))
    dir="$work/$n"
    mkdir -p "$dir/programs"
    # The simulator installs whatever it finds as QZOrvetta: a script that
    # runs the build's program under callgrind.
    cat >"$dir/programs/QZOrvetta" <<EOF
#!/bin/sh
exec valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$dir/cg.%p" "$build/bin/QZOrvetta" "\$@"
EOF
    chmod +x "$dir/programs/QZOrvetta"
    cp "$build/bin/Kickstand" "$dir/programs/"
    "$build/bin/headunit-sim" --root "$dir/disk" --port 0 --speed 1 --gps "$log" --headless \
        --programs "$dir/programs" >"$dir/sim.log" 2>&1 &
    sim=$!
    sleep "$start_seconds"
    pid="$(pgrep -f -- "--callgrind-out-file=$dir/cg" | head -1 || true)"
    [ -n "$pid" ] || { echo "wake_instructions: the front end of $build did not start" >&2; exit 1; }
    callgrind_control -z "$pid" >/dev/null 2>&1
    sleep "$seconds"
    callgrind_control -d "$pid" >/dev/null 2>&1
    sleep 2
    kill "$sim"
    wait "$sim" 2>/dev/null || true
    sim=""
    echo "QZOrvetta of $build: instructions per host second over $seconds s (callgrind)"
    for f in "$dir"/cg.*.1-*; do
        [ -e "$f" ] || continue
        total="$(sed -n 's/^summary: //p' "$f")"
        [ "${total:-0}" -gt 0 ] || continue
        echo "  thread ${f##*-}: $((total / seconds))"
    done
done
