#!/usr/bin/env bash
# The front end's footprint, measured on whole processes, side by side in one
# run, with every figure and ratio printed:
#
#   1. memory   peak RSS (VmHWM) of QZOrvetta after SIM_MINUTES simulated
#               minutes in the background on headunit-sim (GPS log replayed,
#               started by the start list), against hello-world built the
#               same way (/usr/bin/time -v "Maximum resident set size");
#               allocations per tick from bench/alloc (counting allocator)
#               and, with the same counter preloaded, in the real process.
#   2. cpu      user + system CPU of QZOrvetta over that run (/proc/PID/stat)
#               against gpsdecode decoding the bytes the simulator sent on
#               Com1 in that time (the log repeated to that byte count, on
#               stdin); wake-ups per simulated second per thread (voluntary
#               context switches from /proc/PID/task/*/status).
#   3. launcher Kickstand's wall time with the front end running in the
#               background, at --speed 1 (hyperfine), against its 300 ms pause.
#   4. sim      bench/sim's frame cost; frames rendered and event-stream bytes
#               over an idle minute, with nobody running and with the front
#               end in the background.
#   5. gpsd     the front end in the background at --speed 1 beside gpsd
#               (Debian's, -N -n -b on a pty fed 24 bytes every 50 ms, as the
#               simulator feeds Com1) and footprint_wakes, for GPSD_SECONDS
#               (120): CPU of each, wake-ups per thread, system calls per
#               wake-up (bench/footprint/idle_vs_gpsd.py; needs gpsd, strace).
#
# Usage (after a Release build):
#   cmake --preset release && cmake --build --preset release
#   bench/footprint/run.sh [BUILD_DIR]          # default: build-release
#
# Environment: SIM_MINUTES (10), SPEED (10), GPS_LOG (the u-blox log beside
# the source tree), IDLE_SECONDS (60), KICK_RUNS (20), GPSD_SECONDS (120),
# PARTS ("memory cpu launcher sim gpsd"; memory and cpu come from the same
# run).
# Needs: curl, jq, python3, hyperfine, gpsdecode (Debian gpsd-clients),
# /usr/bin/time.
set -euo pipefail

SRC=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=$(cd "${1:-$SRC/build-release}" && pwd)
BIN=$BUILD/bin
SIM_MINUTES=${SIM_MINUTES:-10}
SPEED=${SPEED:-10}
GPS_LOG=${GPS_LOG:-$SRC/../shared/data/nmea/ublox-zed-f9p-nmea.log}
IDLE_SECONDS=${IDLE_SECONDS:-60}
KICK_RUNS=${KICK_RUNS:-20}
GPSD_SECONDS=${GPSD_SECONDS:-120}
PARTS=${PARTS:-memory cpu launcher sim gpsd}

for tool in curl jq python3 hyperfine gpsdecode /usr/bin/time; do
    command -v "$tool" > /dev/null || { echo "run.sh: $tool is missing" >&2; exit 1; }
done
for program in headunit-sim QZOrvetta Kickstand footprint_hello footprint_wakes; do
    [ -x "$BIN/$program" ] || { echo "run.sh: $BIN/$program is missing (build first)" >&2; exit 1; }
done

WORK=$(mktemp -d /tmp/qz-footprint-XXXXXX)
SIM_PID=""
CURL_PID=""
cleanup() {
    [ -n "$CURL_PID" ] && kill "$CURL_PID" 2> /dev/null || true
    if [ -n "$SIM_PID" ]; then
        kill -TERM "$SIM_PID" 2> /dev/null || true
        wait "$SIM_PID" 2> /dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

say() { printf '%s\n' "$*"; }
section() { printf '\n== %s\n' "$*"; }
ratio() { python3 -c "import sys; a, b = float(sys.argv[1]), float(sys.argv[2]); print(f'{a / b:.3f}' if b else 'inf')" "$1" "$2"; }

# --- the simulator ---------------------------------------------------------

# start_sim NAME ARGS...: a headless unit on a fresh disk; sets SIM_PID, URL.
start_sim() {
    local name=$1
    shift
    mkdir -p "$WORK/$name"
    env ${SIM_ENV[@]+"${SIM_ENV[@]}"} "$BIN/headunit-sim" --root "$WORK/$name/disk" --port 0 --headless "$@" \
        > "$WORK/$name/out.log" 2> "$WORK/$name/err.log" &
    SIM_PID=$!
    URL=""
    for _ in $(seq 100); do
        URL=$(sed -n 's/^headunit-sim: \(http[^ ]*\)\/$/\1/p' "$WORK/$name/out.log")
        [ -n "$URL" ] && return 0
        sleep 0.1
    done
    echo "run.sh: the simulator did not start" >&2
    cat "$WORK/$name/err.log" >&2
    exit 1
}

stop_sim() {
    kill -TERM "$SIM_PID" 2> /dev/null || true
    wait "$SIM_PID" 2> /dev/null || true
    SIM_PID=""
}

state() { curl -sf "$URL/api/state"; }

# The running front end's pid, once it is connected with its four threads
# (user interface, unit events, GPS reader, power monitor) and has started.
wait_frontend() {
    local pid
    for _ in $(seq 200); do
        pid=$(state | jq -r 'if .frontend.running and .frontend.connected then .frontend.pid else empty end')
        if [ -n "$pid" ] && [ "$(ls "/proc/$pid/task" 2> /dev/null | wc -l)" -ge 4 ]; then
            echo "$pid"
            return 0
        fi
        sleep 0.1
    done
    echo "run.sh: the front end did not come up" >&2
    exit 1
}

# Threads in order of creation. The backend creates them in this order: the
# user-interface thread (the process's main thread: message loop, tick), the
# unit client's event reader (at the first call to the unit), the GPS reader
# (bring-up) and the power monitor (start-up).
thread_name() {
    case $1 in
        0) echo "ui (message loop, tick)" ;;
        1) echo "unit events (socket reader)" ;;
        2) echo "gps reader (Com1)" ;;
        3) echo "power monitor" ;;
        *) echo "thread $1" ;;
    esac
}

# snapshot PID FILE: per thread "tid voluntary nonvoluntary utime stime run_ns".
snapshot() {
    local pid=$1 out=$2
    : > "$out"
    for tid in $(ls "/proc/$pid/task" | sort -n); do
        local t=/proc/$pid/task/$tid
        local vol inv stat run
        vol=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status")
        inv=$(awk '/^nonvoluntary_ctxt_switches/ {print $2}' "$t/status")
        stat=$(sed 's/.*) //' "$t/stat" | awk '{print $12, $13}')
        run=$(awk '{print $1}' "$t/schedstat")
        echo "$tid $vol $inv $stat $run" >> "$out"
    done
}

process_cpu_ticks() { sed 's/.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }

CLK_TCK=$(getconf CLK_TCK)
SIM_ENV=()

# --- 1 and 2: the background run -------------------------------------------

run_background() {
    section "background run: $SIM_MINUTES simulated minutes at --speed $SPEED, GPS log $(basename "$GPS_LOG")"
    say "command: headunit-sim --root TMP --port 0 --speed $SPEED --gps $GPS_LOG --headless"
    say "         (QZOrvetta started by the start list, background start)"
    start_sim background --speed "$SPEED" --gps "$GPS_LOG"
    local pid
    pid=$(wait_frontend)
    # Start-up over (its packets and pauses take about two simulated seconds).
    sleep "$(python3 -c "print(5 / $SPEED + 0.5)")"
    local t0 t1 end_ms
    t0=$(state | jq '.unit.uptime_ms')
    snapshot "$pid" "$WORK/a.txt"
    end_ms=$((SIM_MINUTES * 60000))
    # Beside it, for the same time: the front end's schedule of sleeps alone.
    "$BIN/footprint_wakes" "$(python3 -c "print(($end_ms - $t0) / 1000 / $SPEED)")" "$SPEED" \
        > "$WORK/wakes.txt" &
    local wakes_pid=$!
    while :; do
        t1=$(state | jq '.unit.uptime_ms')
        [ "$t1" -ge "$end_ms" ] && break
        sleep "$(python3 -c "print(max(0.05, min(2.0, ($end_ms - $t1) / 1000 / $SPEED)))")"
    done
    snapshot "$pid" "$WORK/b.txt"
    local st
    st=$(state)
    t1=$(jq '.unit.uptime_ms' <<< "$st")
    GPS_SENT=$(jq '.gps.bytes_sent' <<< "$st")
    GPS_DROPPED=$(jq '.gps.bytes_dropped' <<< "$st")
    QZ_HWM=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
    QZ_RSS=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
    QZ_ANON=$(awk '/^RssAnon/ {print $2}' "/proc/$pid/status")
    QZ_TICKS=$(process_cpu_ticks "$pid")
    QZ_RUN_NS=$(awk '{s += $6} END {print s}' "$WORK/b.txt")
    local packets
    packets=$(curl -sf "$URL/api/serial?since=0" | jq '.total')
    stop_sim
    wait "$wakes_pid" || true
    read -r WAKE_CPU WAKE_COUNT < "$WORK/wakes.txt"

    local sim_s steady_s
    sim_s=$(python3 -c "print($t1 / 1000)")
    steady_s=$(python3 -c "print(($t1 - $t0) / 1000)")
    say "unit time at the end: ${sim_s} s; steady window (after start-up): ${steady_s} s"
    say "GPS bytes sent on Com1: $GPS_SENT (dropped by the line: $GPS_DROPPED); module bursts logged: $packets"

    if [[ " $PARTS " == *" memory "* ]]; then
        section "1. memory"
        local hello=0 m
        for _ in 1 2 3 4 5; do
            m=$(/usr/bin/time -f '%M' "$BIN/footprint_hello" 2>&1 > /dev/null | tail -1)
            [ "$m" -gt "$hello" ] && hello=$m
        done
        say "QZOrvetta peak RSS (VmHWM, /proc/PID/status at the end): $QZ_HWM kB (RSS now $QZ_RSS kB, anonymous $QZ_ANON kB)"
        say "hello-world peak RSS (/usr/bin/time -f %M $BIN/footprint_hello, max of 5): $hello kB"
        say "ratio QZOrvetta / hello-world: $(ratio "$QZ_HWM" "$hello")   (target <= 1.5)"
        if [ -x "$BIN/tick_alloc_bench" ]; then
            say "allocations per tick (bench/alloc: $BIN/tick_alloc_bench --benchmark_filter=Tick):"
            "$BIN/tick_alloc_bench" --benchmark_filter='Tick' 2> /dev/null |
                grep -E '^Tick' | sed -E 's/ +/ /g; s/^/  /'
        fi
        run_allocs
    fi

    if [[ " $PARTS " == *" cpu "* ]]; then
        section "2. idle CPU"
        local qz_cpu
        qz_cpu=$(python3 -c "print($QZ_TICKS / $CLK_TCK)")
        say "QZOrvetta user+system CPU over the run (/proc/PID/stat utime+stime): ${qz_cpu} s"
        say "  (on-CPU time of its threads, /proc/PID/task/*/schedstat: $(python3 -c "print(f'{$QZ_RUN_NS / 1e9:.3f}')") s)"
        python3 - "$GPS_LOG" "$GPS_SENT" "$WORK/gps.bin" << 'EOF'
import sys
log, count, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
data = open(log, "rb").read()
with open(out, "wb") as f:
    while count > 0:
        f.write(data[:count])
        count -= min(count, len(data))
EOF
        local gpsd_cpu
        gpsd_cpu=$(python3 - "$WORK/gps.bin" << 'EOF'
import resource, subprocess, sys
times = []
for _ in range(5):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    with open(sys.argv[1], "rb") as f:
        subprocess.run(["gpsdecode"], stdin=f, stdout=subprocess.DEVNULL, check=True)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    times.append(after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime)
times.sort()
print(f"{times[len(times) // 2]:.4f}")
EOF
        )
        say "gpsdecode user+system CPU for the same $GPS_SENT bytes (gpsdecode < log repeated to that size, median of 5, getrusage): ${gpsd_cpu} s"
        say "ratio QZOrvetta / gpsdecode: $(ratio "$qz_cpu" "$gpsd_cpu")   (target <= 1)"
        local steady_cpu
        steady_cpu=$(awk 'NR == FNR {a[$1] = $6; next} {s += $6 - a[$1]} END {printf "%.4f", s / 1e9}' "$WORK/a.txt" "$WORK/b.txt")
        say "QZOrvetta CPU over the steady window only (schedstat difference): ${steady_cpu} s"
        say "the wake-ups alone ($BIN/footprint_wakes: two threads sleeping on the front end's schedule, beside it over the steady window): $WAKE_COUNT wake-ups, ${WAKE_CPU} s CPU ($(python3 -c "print(f'{$WAKE_CPU / max(1, $WAKE_COUNT) * 1e6:.0f}')") us each)"
        say "wake-ups per simulated second per thread (voluntary context switches over the steady ${steady_s} s):"
        printf '  %-30s %8s %10s %12s %12s\n' thread tid "wakes/s" "cpu ms" "switches"
        local i=0
        while read -r tid vol inv ut stt run; do
            local before
            before=$(awk -v t="$tid" '$1 == t {print $2, $6}' "$WORK/a.txt")
            [ -z "$before" ] && before="0 0"
            read -r vol0 run0 <<< "$before"
            printf '  %-30s %8s %10s %12s %12s\n' "$(thread_name $i)" "$tid" \
                "$(python3 -c "print(f'{($vol - $vol0) / $steady_s:.2f}')")" \
                "$(python3 -c "print(f'{($run - $run0) / 1e6:.1f}')")" "$((vol - vol0))"
            i=$((i + 1))
        done < "$WORK/b.txt"
    fi
}

# --- allocations in the real process ----------------------------------------

# A second, shorter background run with the counting allocator preloaded into
# the simulator and so into the front end: its malloc calls at the start and
# the end of two simulated minutes of steady state.
run_allocs() {
    local lib=$BUILD/lib/libqz_alloc_count.so
    [ -f "$lib" ] || return 0
    mkdir -p "$WORK/counts"
    SIM_ENV=("QZ_ALLOC_COUNT_DIR=$WORK/counts" "LD_PRELOAD=$lib")
    start_sim allocs --speed "$SPEED" --gps "$GPS_LOG"
    SIM_ENV=()
    local pid t0 t1
    pid=$(wait_frontend)
    sleep "$(python3 -c "print(5 / $SPEED + 0.5)")"
    t0=$(state | jq '.unit.uptime_ms')
    kill -USR2 "$pid"
    while :; do
        t1=$(state | jq '.unit.uptime_ms')
        [ "$t1" -ge $((t0 + 120000)) ] && break
        sleep 0.5
    done
    t1=$(state | jq '.unit.uptime_ms')
    kill -USR2 "$pid"
    sleep 0.2
    stop_sim
    local a0 a1 b0 b1 ticks
    read -r a0 _ b0 < <(sed -n 1p "$WORK/counts/$pid")
    read -r a1 _ b1 < <(sed -n 2p "$WORK/counts/$pid")
    ticks=$(python3 -c "print(round(($t1 - $t0) / 1000))")
    say "allocations in the real process (LD_PRELOAD=$lib into headunit-sim, counts at the start and the end of $ticks simulated seconds of steady state): $((a1 - a0)) allocations, $((b1 - b0)) bytes over $ticks ticks: $(python3 -c "print(f'{($a1 - $a0) / $ticks:.3f}')") per tick ($a0 allocations before, during start-up)"
}

# --- 3: the launcher --------------------------------------------------------

run_launcher() {
    section "3. launcher: Kickstand with the front end in the background, --speed 1"
    start_sim launcher --speed 1 --gps "$GPS_LOG"
    local pid
    pid=$(wait_frontend)
    sleep 2
    # The environment the unit gives its programs, as Kickstand gets it.
    local -a env
    mapfile -t env < <(tr '\0' '\n' < "/proc/$pid/environ" | grep '^HEADUNIT_' | grep -v '^HEADUNIT_MODULE=')
    env+=('HEADUNIT_MODULE=\Apps\Orvetta\Kickstand.exe')
    local kick="$WORK/launcher/disk/Apps/Orvetta/Kickstand.exe"
    say "command: env HEADUNIT_*=(the unit's) hyperfine -N -i --warmup 2 --runs $KICK_RUNS $kick"
    env "${env[@]}" hyperfine -N -i --warmup 2 --runs "$KICK_RUNS" --export-json "$WORK/kick.json" \
        "$kick" > "$WORK/kick.txt" 2>&1 || { cat "$WORK/kick.txt"; exit 1; }
    local mean min max
    read -r mean min max < <(jq -r '.results[0] | "\(.mean) \(.min) \(.max)"' "$WORK/kick.json")
    say "Kickstand wall time: mean $(python3 -c "print(f'{$mean * 1000:.1f}')") ms, min $(python3 -c "print(f'{$min * 1000:.1f}')") ms, max $(python3 -c "print(f'{$max * 1000:.1f}')") ms"
    say "beyond its 300 ms pause: mean $(python3 -c "print(f'{($mean - 0.3) * 1000:.1f}')") ms, max $(python3 -c "print(f'{($max - 0.3) * 1000:.1f}')") ms   (target <= 10 ms)"
    local rss
    # Kickstand's exit code is always 1.
    rss=$(env "${env[@]}" /usr/bin/time -f '%e %M' "$kick" 2>&1 > /dev/null | tail -1 || true)
    say "one run under /usr/bin/time -f '%e %M': ${rss% *} s wall, ${rss#* } kB peak RSS"
    say "the front end that runs: pid $(state | jq '.frontend.pid') (was $pid; every launch only brought it forward)"
    stop_sim
}

# --- 4: the simulator -------------------------------------------------------

# idle_minute LABEL: frames rendered and event-stream bytes over IDLE_SECONDS
# while the screen is fetched once a second, as the page does when told.
idle_minute() {
    local label=$1
    local r0 c0
    r0=$(state | jq '.unit.renders')
    c0=$(state | jq '.unit.changes')
    curl -sN "$URL/api/events" > "$WORK/events.txt" &
    CURL_PID=$!
    for _ in $(seq "$IDLE_SECONDS"); do
        curl -sf -o /dev/null "$URL/api/screen.png"
        sleep 1
    done
    kill "$CURL_PID" 2> /dev/null || true
    wait "$CURL_PID" 2> /dev/null || true
    CURL_PID=""
    local r1 c1 bytes events comments
    r1=$(state | jq '.unit.renders')
    c1=$(state | jq '.unit.changes')
    bytes=$(wc -c < "$WORK/events.txt")
    events=$(grep -c '^event: state' "$WORK/events.txt" || true)
    comments=$(grep -c '^: keep-alive' "$WORK/events.txt" || true)
    say "$label, ${IDLE_SECONDS} s, GET /api/screen.png once a second:"
    say "  frames rendered: $((r1 - r0)) (of $IDLE_SECONDS screens fetched); state changes: $((c1 - c0))"
    say "  GET /api/events: $bytes bytes: $events state events (the first at connect), $comments keep-alive comments"
}

run_sim() {
    section "4. simulator"
    if [ -x "$BIN/sim_screen_bench" ]; then
        say "frame cost ($BIN/sim_screen_bench):"
        "$BIN/sim_screen_bench" 2> /dev/null | grep -E '^[A-Za-z]' | grep -v -E '^(Run on|CPU|Load|Benchmark|-)' |
            sed -E 's/ +/ /g; s/^/  /'
    fi
    # A unit at rest: the start list starts nothing, no GPS.
    start_sim idle --speed 1 --no-gps
    curl -sf -X POST -H 'Content-Type: application/json' \
        -d '{"index.ini": {"Run": {"Orvetta": " "}}}' "$URL/api/settings" > /dev/null
    stop_sim
    start_sim idle --speed 1 --no-gps
    sleep 2
    idle_minute "unit at rest (nothing started)"
    # The front end in the background (started as the start list would).
    curl -sf -X POST -H 'Content-Type: application/json' -d '{"program": "QZOrvetta", "args": ""}' \
        "$URL/api/launch" > /dev/null
    wait_frontend > /dev/null
    sleep 3
    idle_minute "front end in the background (a position packet every second)"
    stop_sim
}

say "footprint of $BUILD ($(date -u +%Y-%m-%dT%H:%M:%SZ), $(nproc) cores)"
if [[ " $PARTS " == *" memory "* || " $PARTS " == *" cpu "* ]]; then
    run_background
fi
if [[ " $PARTS " == *" launcher "* ]]; then
    run_launcher
fi
if [[ " $PARTS " == *" sim "* ]]; then
    run_sim
fi
if [[ " $PARTS " == *" gpsd "* ]]; then
    section "5. idle at --speed 1 beside gpsd and the bare wake-ups (host seconds = unit seconds)"
    say "command: bench/footprint/idle_vs_gpsd.py --seconds $GPSD_SECONDS --log $GPS_LOG --wakes $BIN/footprint_wakes $BUILD"
    python3 "$SRC/bench/footprint/idle_vs_gpsd.py" --seconds "$GPSD_SECONDS" --log "$GPS_LOG" \
        --wakes "$BIN/footprint_wakes" "$BUILD"
fi
