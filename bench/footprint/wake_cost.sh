#!/usr/bin/env bash
# One wake-up on a serial line, side by side: footprint_wake_cost in several
# configurations at once (COPIES processes of each, all in the same window),
# ROUNDS times; prints each run and the mean CPU per wake-up of each
# configuration. The configurations: the four ways of waiting with nothing
# touched after the wake, then poll1 with 100 and 300 cache lines touched,
# one after the other or each on a page of its own.
#
#   wake_cost.sh [--seconds 60] [--copies 2] [--rounds 2] BUILD_DIR
#
# The more processes wake at once, the cheaper each wake on a VM (fewer
# vCPUs go idle between them): compare figures of one window only.
set -euo pipefail

seconds=60
copies=2
rounds=2
build=""
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds="$2"; shift 2 ;;
        --copies) copies="$2"; shift 2 ;;
        --rounds) rounds="$2"; shift 2 ;;
        -h|--help) sed -n '2,12p' "$0"; exit 0 ;;
        *) build="$1"; shift ;;
    esac
done
[ -n "$build" ] || { echo "wake_cost: no build folder given" >&2; exit 2; }
program="$build/bin/footprint_wake_cost"
[ -x "$program" ] || { echo "wake_cost: $program is missing" >&2; exit 1; }

configs=("poll1 0 64" "poll2 0 64" "epoll 0 64" "ppoll1 0 64" "poll1 100 64" "poll1 300 64" "poll1 100 4160"
    "poll1 300 4160")
out="$(mktemp -t qz-wake-cost-XXXXXX)"
trap 'rm -f "$out"' EXIT
for _ in $(seq "$rounds"); do
    for _ in $(seq "$copies"); do
        for c in "${configs[@]}"; do
            # shellcheck disable=SC2086
            "$program" "$seconds" $c >>"$out" &
        done
    done
    wait
done
sort "$out"
echo "mean CPU per wake-up (us), $copies copies x $rounds rounds of ${seconds} s:"
awk -F'[: ]+' '{ key = $1 " " $2 " " $3; sum[key] += $4; n[key]++ }
    END { for (k in sum) printf "  %-16s %7.2f\n", k, sum[k] / n[k] }' "$out" | sort
