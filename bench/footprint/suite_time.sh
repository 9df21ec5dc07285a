#!/usr/bin/env bash
# How long the suite of `make test` takes on two cores, per build: the test
# run alone (after the build), pinned to CPUs 0 and 1 with two tests at a
# time, with the same time-out and sanitizer options as the test presets;
# then the slowest tests of each.
#
# Usage: bench/footprint/suite_time.sh [DIR...]
#   default DIRs: build build-asan build-tsan (the debug, asan and tsan
#   presets' folders, as `make test` builds them)
# Environment: CPUS (0,1), JOBS (2), SLOWEST (8).
set -uo pipefail

SRC=$(cd "$(dirname "$0")/../.." && pwd)
CPUS=${CPUS:-0,1}
JOBS=${JOBS:-2}
SLOWEST=${SLOWEST:-8}
if [ $# -eq 0 ]; then
    set -- "$SRC/build" "$SRC/build-asan" "$SRC/build-tsan"
fi

total=0
for dir in "$@"; do
    dir=$(cd "$dir" && pwd) || exit 1
    log=$(mktemp /tmp/qz-suite-XXXXXX.log)
    start=$(date +%s.%N)
    # The tsan preset's options; harmless for the other builds.
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        taskset -c "$CPUS" ctest --test-dir "$dir" -j "$JOBS" --timeout 300 > "$log" 2>&1
    rc=$?
    end=$(date +%s.%N)
    secs=$(python3 -c "print(f'{$end - $start:.1f}')")
    total=$(python3 -c "print($total + $secs)")
    summary=$(grep -E 'tests passed' "$log" | tail -1)
    printf '\n== %s: %s s (taskset -c %s ctest --test-dir %s -j %s), exit %s\n   %s\n' \
        "$(basename "$dir")" "$secs" "$CPUS" "$dir" "$JOBS" "$rc" "$summary"
    grep -E '^ *[0-9]+/[0-9]+ +Test +#[0-9]+: .* sec$' "$log" |
        awk '{
            for (i = 1; i <= NF; ++i) if ($i ~ /^#[0-9]+:$/) name = $(i + 1);
            status = "Passed";
            for (i = 1; i <= NF; ++i) if ($i ~ /Failed|Timeout|Exception|Not Run/) status = $i;
            gsub(/[.*]/, "", status);
            printf "%s %s %s\n", $(NF - 1), name, status
        }' |
        sort -rn | head -n "$SLOWEST" | awk '{printf "   %8.2f s  %s (%s)\n", $1, $2, $3}'
    grep -E '^\s+[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted)' "$log" | sed 's/^/   not passed: /'
    rm -f "$log"
done
printf '\nall suites: %s s (target: under 300 s on two cores)\n' "$(python3 -c "print(f'{$total:.1f}')")"
