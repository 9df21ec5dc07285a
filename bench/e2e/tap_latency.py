#!/usr/bin/env python3
"""From a tap on the simulator's screen to the command's first byte on the
module's line and to the OSD change, against the pauses the front end must
take for that tap, at --speed 1 (a unit millisecond is a host millisecond).

The tap is RePlay on the main menu (POST /api/tap). The front end takes
100 ms of pauses before the command's first copy (the press look's 20 ms,
then 80 ms after the release's click) and 390 ms before the playback bar is
shown (then the command's six copies, 10 ms apart, and the bar's Redraw:
240 ms). Every time is the host's CLOCK_MONOTONIC, read here and by the
simulator (its path marks, GET /api/marks):
  - tap: just before the request is written (headers and body in one write);
  - first byte: the simulator reads the PLAYBACK_ENTER packet off COM4;
  - OSD change: the event-stream summary showing window 2 (the playback bar)
    enabled arrives here.
Per tap the time beyond the pauses is split into the simulator's share (the
HTTP request up to the touch events, its handling of every request the front
end makes, and for the OSD change the event stream: from the request that
enabled the window to the summary's arrival) and the rest: the front end's
own work, the overshoot of its pauses and the trips over the unit connection
(the floor of the pauses alone is sleep_floor, run here beside it; the
floor with the tap's requests adds their count times the bare round trip of
a request, unit-request-bench on its own simulator).

Each tap is made just after the front end's one-second tick has written its
packet to COM4. The tick runs on the UI thread and pauses 100 ms there before
it writes; a tap that came during that pause would wait for it as well (up to
100 ms more, a pause of the tick's, not of the tap's), and with taps every
couple of seconds their phase against the tick drifts slowly, so whole
sessions landed in it or beside it.

With several build folders each runs in turn, --sessions times over, so
that before and after are measured side by side in one run.

  tap_latency.py [--rounds 20] [--sessions 1] [--per-tap] BUILD_DIR...
"""
import argparse
import http.client
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import tempfile
import threading
import time

REPLAY = (250, 440)
PB_RETURN = (700, 440)
PAUSES_TO_FIRST_BYTE_MS = 100
PAUSES_TO_BAR_MS = 390
PLAYBACK_WINDOW = 2
# The command bytes of the tick's packets on COM4: the position and the time.
TICK_COMMANDS = (0x00, 0x03)


class Unit:
    """One simulator with the front end started, a kept-alive connection for
    requests and one event stream."""

    def __init__(self, build):
        self.work = tempfile.mkdtemp(prefix="qz-e2e-")
        self.out = open(os.path.join(self.work, "out.log"), "w+")
        self.sim = subprocess.Popen(
            [os.path.join(build, "bin", "headunit-sim"), "--root",
             os.path.join(self.work, "disk"), "--port", "0", "--speed", "1", "--headless"],
            stdout=self.out, stderr=subprocess.DEVNULL)
        self.port = None
        for _ in range(200):
            self.out.seek(0)
            m = re.search(r"^headunit-sim: http://127\.0\.0\.1:(\d+)/$", self.out.read(), re.M)
            if m:
                self.port = int(m.group(1))
                break
            time.sleep(0.05)
        if self.port is None:
            self.close()
            raise SystemExit("tap_latency: the simulator did not start")
        self.conn = http.client.HTTPConnection("127.0.0.1", self.port)
        self.seen = []  # (host ns at arrival, summary)
        self.cond = threading.Condition()
        threading.Thread(target=self._stream, daemon=True).start()

    def _stream(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port)
        conn.request("GET", "/api/events")
        r = conn.getresponse()
        while True:
            try:
                raw = r.readline()
            except OSError:
                return  # the simulator has ended
            if not raw:
                return
            at = time.monotonic_ns()
            if raw.startswith(b"data:"):
                summary = json.loads(raw[5:])
                with self.cond:
                    self.seen.append((at, summary))
                    self.cond.notify_all()

    def call(self, method, path, body=None):
        headers = {}
        data = None
        if body is not None:
            data = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        self.conn.request(method, path, body=data, headers=headers)
        r = self.conn.getresponse()
        return json.loads(r.read())

    def tap(self, x, y):
        """POST /api/tap in one write (http.client sends a body apart from its
        headers, which costs the simulator a second wake-up for the body);
        returns the host ns taken just before the write."""
        body = json.dumps({"x": x, "y": y}).encode()
        raw = (f"POST /api/tap HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n"
               f"Content-Type: application/json\r\nContent-Length: {len(body)}\r\n\r\n"
               ).encode() + body
        if self.conn.sock is None:
            self.conn.connect()
        t0 = time.monotonic_ns()
        self.conn.sock.sendall(raw)
        r = http.client.HTTPResponse(self.conn.sock, method="POST")
        r.begin()
        reply = json.loads(r.read())
        if r.will_close:
            self.conn.close()
        if not reply.get("ok"):
            raise SystemExit(f"tap_latency: the tap was refused: {reply}")
        return t0

    def mark(self):
        with self.cond:
            return len(self.seen)

    def wait_osd(self, window, since, timeout=10.0):
        end = time.monotonic() + timeout
        with self.cond:
            while True:
                for at, s in self.seen[since:]:
                    if window in (s.get("osd") or []):
                        return at
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def marks_next(self):
        """The number of the latest path mark (None: the simulator keeps none)."""
        since = 0
        while True:
            r = self.call("GET", f"/api/marks?since={since}")
            if "marks" not in r:
                return None
            if not r["marks"]:
                return since
            since = r["next"]

    def marks_since(self, since):
        out = []
        while True:
            r = self.call("GET", f"/api/marks?since={since}")
            out += r["marks"]
            if not r["marks"]:
                return out
            since = r["next"]

    def after_tick(self, timeout=3.0):
        """Returns once the front end's one-second tick has written its
        packet (the time or the position) to COM4: its 100 ms pause on the
        UI thread is over, and the next tick is about 900 ms away, so a tap
        made now waits for no pause but its own."""
        since = self.marks_next()
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            r = self.call("GET", f"/api/marks?since={since}")
            for m in r["marks"]:
                if m["kind"] == "line_in" and (m["detail"] >> 16) in TICK_COMMANDS:
                    return True
            since = r["next"]
            time.sleep(0.002)
        return False

    def close(self):
        self.sim.send_signal(signal.SIGTERM)
        self.sim.wait(timeout=20)
        self.out.close()
        shutil.rmtree(self.work, ignore_errors=True)


def breakdown(marks, t0, shown, command):
    """The tap's times (ms) from the simulator's marks: None when a mark is
    missing."""
    def first(kind, after, test=lambda m: True):
        for m in marks:
            if m["kind"] == kind and m["ns"] >= after and test(m):
                return m
        return None

    tap = first("tap_in", t0)
    down = tap and first("touch_out", tap["ns"], lambda m: m["detail"] == 1)
    line = down and first("line_in", down["ns"], lambda m: (m["detail"] >> 16) == command)
    osd = down and first("osd_windows", down["ns"],
                         lambda m: (m["detail"] & PLAYBACK_WINDOW) != 0)
    event = osd and first("event_out", osd["ns"],
                          lambda m: (m["detail"] & PLAYBACK_WINDOW) != 0)
    if not (tap and down and line and osd and event):
        return None

    def handling(until):
        total, count, start = 0, 0, None
        for m in marks:
            if m["ns"] < down["ns"] or m["ns"] > until:
                continue
            if m["kind"] == "request_in":
                start = m["ns"]
            elif m["kind"] == "reply_out" and start is not None:
                total += m["ns"] - start
                count += 1
                start = None
        return total / 1e6, count

    ms = lambda a, b: (b - a) / 1e6
    http_in = ms(t0, tap["ns"])
    touch = ms(tap["ns"], down["ns"])
    req_first, n_first = handling(line["ns"])
    req_bar, n_bar = handling(osd["ns"])
    stream = ms(osd["ns"], shown)
    first_beyond = ms(t0, line["ns"]) - PAUSES_TO_FIRST_BYTE_MS
    bar_beyond = ms(t0, shown) - PAUSES_TO_BAR_MS
    first_sim = http_in + touch + req_first
    bar_sim = http_in + touch + req_bar + stream
    return {
        "first": first_beyond, "first_sim": first_sim, "first_fe": first_beyond - first_sim,
        "first_requests": n_first,
        "bar": bar_beyond, "bar_sim": bar_sim, "bar_fe": bar_beyond - bar_sim,
        "bar_requests": n_bar,
        "http_in": http_in, "touch": touch, "requests_ms": req_bar,
        "stream": stream, "stream_wake": ms(osd["ns"], event["ns"]),
    }


def session(build, rounds, per_tap):
    unit = Unit(build)
    try:
        unit.call("POST", "/api/launch", {"program": "QZOrvetta", "args": ""})
        if unit.wait_osd(1, 0, 30) is None:
            raise SystemExit("tap_latency: the main menu did not come up")
        time.sleep(1.0)
        if unit.marks_next() is None:
            raise SystemExit(f"tap_latency: {build}: the simulator keeps no path marks")
        serial_next = unit.call("GET", "/api/serial?since=0")["next"]
        taps = []
        for i in range(rounds):
            if not unit.after_tick():
                raise SystemExit("tap_latency: the front end's tick wrote nothing to COM4")
            since_marks = unit.marks_next()
            since_seen = unit.mark()
            t0 = unit.tap(*REPLAY)
            shown = unit.wait_osd(PLAYBACK_WINDOW, since_seen)
            if shown is None:
                raise SystemExit("tap_latency: the playback bar did not come up")
            time.sleep(0.3)
            log = unit.call("GET", f"/api/serial?since={serial_next}")
            serial_next = log["next"]
            enter = [b for b in log["bursts"] if b.get("name") == "PLAYBACK_ENTER"]
            if not enter:
                raise SystemExit("tap_latency: no PLAYBACK_ENTER burst on the line")
            tap = breakdown(unit.marks_since(since_marks), t0, shown, enter[0]["command"])
            if tap is None:
                raise SystemExit("tap_latency: the path marks of a tap are incomplete")
            taps.append(tap)
            if per_tap:
                print(f"  tap {i + 1:2}: first byte +{tap['first']:.2f} ms (simulator "
                      f"{tap['first_sim']:.2f}, front end {tap['first_fe']:.2f}); bar "
                      f"+{tap['bar']:.2f} ms (simulator {tap['bar_sim']:.2f}: HTTP "
                      f"{tap['http_in']:.2f}, touch {tap['touch']:.2f}, "
                      f"{tap['bar_requests']} requests {tap['requests_ms']:.2f}, stream "
                      f"{tap['stream']:.2f}; front end {tap['bar_fe']:.2f})")
            since_seen = unit.mark()
            unit.call("POST", "/api/tap", {"x": PB_RETURN[0], "y": PB_RETURN[1]})
            if unit.wait_osd(1, since_seen) is None:
                raise SystemExit("tap_latency: the main menu did not come back")
            time.sleep(0.5)
        return taps
    finally:
        unit.close()


def sleep_floor(build, rounds):
    out = subprocess.run([os.path.join(build, "bin", "sleep_floor"), str(rounds)],
                         capture_output=True, text=True, check=True).stdout
    got = {}
    for line in out.splitlines():
        m = re.match(r"to the (first byte|playback bar): .* min ([\d.]+) ms .* median ([\d.]+) ms",
                     line)
        if m:
            got[m.group(1)] = (float(m.group(2)), float(m.group(3)))
    return got


def round_trip_us(build):
    """The bare cost of one request to the unit and its reply (unit-request-bench
    as the unit's front end), in us; None when it cannot be measured."""
    bench = os.path.join(build, "bin", "unit-request-bench")
    if not os.path.exists(bench):
        return None
    work = tempfile.mkdtemp(prefix="qz-e2e-rt-")
    programs = os.path.join(work, "programs")
    os.mkdir(programs)
    shutil.copy(bench, os.path.join(programs, "QZOrvetta"))
    log = open(os.path.join(work, "log"), "w+")
    sim = subprocess.Popen([os.path.join(build, "bin", "headunit-sim"), "--root",
                            os.path.join(work, "disk"), "--programs", programs, "--port", "0",
                            "--headless", "--no-gps"], stdout=log, stderr=subprocess.STDOUT)
    try:
        for _ in range(300):
            log.seek(0)
            m = re.search(r"unit request round trip: ([\d.]+) us", log.read())
            if m:
                return float(m.group(1))
            time.sleep(0.1)
        return None
    finally:
        sim.send_signal(signal.SIGTERM)
        sim.wait(timeout=20)
        shutil.rmtree(work, ignore_errors=True)


def report(build, taps, floor, rt_us):
    def mm(key):
        values = sorted(t[key] for t in taps)
        return values[0], statistics.median(values)

    def line(name, key, pauses, floor_key):
        lo, med = mm(key)
        _, sim = mm(key + "_sim")
        _, fe = mm(key + "_fe")
        f = floor.get(floor_key, (float("nan"), float("nan")))
        n = statistics.median(t[key + "_requests"] for t in taps)
        trips = f"; with its {n:.0f} requests at the bare round trip ({rt_us:.0f} us): min " \
                f"{f[0] + n * rt_us / 1000:.2f}, median {f[1] + n * rt_us / 1000:.2f} ms" \
                if rt_us else ""
        print(f"  {name}: beyond {pauses} ms of pauses min {lo:.2f} ms ({lo / pauses * 100:.2f} %),"
              f" median {med:.2f} ms ({med / pauses * 100:.2f} %); target <= "
              f"{pauses / 100:.1f} ms (1 %)\n    median shares: simulator {sim:.2f} ms, front end "
              f"and unit connection {fe:.2f} ms\n    floor: the pauses alone min {f[0]:.2f}, "
              f"median {f[1]:.2f} ms{trips}")

    print(f"{build}: {len(taps)} taps")
    line("tap -> first byte", "first", PAUSES_TO_FIRST_BYTE_MS, "first byte")
    line("tap -> playback bar", "bar", PAUSES_TO_BAR_MS, "playback bar")
    parts = " ".join(f"{k} {statistics.median(t[k] for t in taps):.2f}"
                     for k in ("http_in", "touch", "requests_ms", "stream_wake", "stream"))
    print(f"  simulator's parts to the bar (median ms): {parts}; requests per tap "
          f"{statistics.median(t['bar_requests'] for t in taps):.0f}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=20)
    ap.add_argument("--sessions", type=int, default=1)
    ap.add_argument("--per-tap", action="store_true")
    ap.add_argument("builds", nargs="+")
    args = ap.parse_args()
    print(f"tap on RePlay through headunit-sim --speed 1, {args.rounds} taps a session, "
          f"{args.sessions} session(s) per build, in turn")
    taps = {b: [] for b in args.builds}
    floors = {}
    trips = {}
    for s in range(args.sessions):
        for b in args.builds:
            if args.per_tap:
                print(f"{b}, session {s + 1}:")
            taps[b] += session(b, args.rounds, args.per_tap)
            floors[b] = sleep_floor(b, args.rounds)
            trips[b] = round_trip_us(b)
    for b in args.builds:
        report(b, taps[b], floors[b], trips[b])


if __name__ == "__main__":
    main()
