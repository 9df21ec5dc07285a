#!/usr/bin/env python3
"""From a tap on the simulator's screen to the command's first byte on the
module's line and to the OSD change, against the pauses the front end must
take for that tap, at --speed 1 (a unit millisecond is a host millisecond).

The tap is RePlay on the main menu (POST /api/tap). The front end takes
100 ms of pauses before the command's first copy (the press look's 20 ms,
then 80 ms after the release's click) and 390 ms before the playback bar is
shown (then the command's six copies, 10 ms apart, and the bar's Redraw:
240 ms). Measured:
  - first byte: the serial log's arrival of the PLAYBACK_ENTER burst's first
    copy (unit ms), less the unit's uptime read just before the tap;
  - OSD change: the host time from just before the tap to the event-stream
    summary that shows window 2 (the playback bar) enabled.
Both include the simulator's own delays (the HTTP request, the event
stream). Return on the playback bar brings the menu back between rounds.

  tap_latency.py [--rounds 20] BUILD_DIR
"""
import argparse
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

REPLAY = (250, 440)
PB_RETURN = (700, 440)
PAUSES_TO_FIRST_BYTE_MS = 100
PAUSES_TO_BAR_MS = 390


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=20)
    ap.add_argument("build")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="qz-e2e-")
    out = open(os.path.join(work, "out.log"), "w+")
    sim = subprocess.Popen([os.path.join(args.build, "bin", "headunit-sim"), "--root",
                            os.path.join(work, "disk"), "--port", "0", "--speed", "1",
                            "--headless"], stdout=out, stderr=subprocess.DEVNULL)
    try:
        url = None
        for _ in range(200):
            out.seek(0)
            m = re.search(r"^headunit-sim: (http\S*)/$", out.read(), re.M)
            if m:
                url = m.group(1)
                break
            time.sleep(0.05)
        if url is None:
            raise SystemExit("tap_latency: the simulator did not start")

        def get(path):
            with urllib.request.urlopen(url + path) as r:
                return json.load(r)

        def post(path, body):
            req = urllib.request.Request(url + path, data=json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"})
            with urllib.request.urlopen(req) as r:
                return json.load(r)

        # The event stream: every summary with its host arrival time.
        seen = []
        cond = threading.Condition()

        def stream():
            with urllib.request.urlopen(url + "/api/events") as r:
                for raw in r:
                    line = raw.decode(errors="replace").strip()
                    if line.startswith("data:"):
                        summary = json.loads(line[5:])
                        with cond:
                            seen.append((time.monotonic(), summary))
                            cond.notify_all()

        threading.Thread(target=stream, daemon=True).start()

        def wait_osd(window, since, timeout=10.0):
            end = time.monotonic() + timeout
            with cond:
                while True:
                    for t, s in seen[since:]:
                        if window in (s.get("osd") or []):
                            return t
                    left = end - time.monotonic()
                    if left <= 0:
                        return None
                    cond.wait(left)

        post("/api/launch", {"program": "QZOrvetta", "args": ""})
        if wait_osd(1, 0, 30) is None:
            raise SystemExit("tap_latency: the main menu did not come up")
        time.sleep(1.0)
        first, bar = [], []
        serial_next = get("/api/serial?since=0")["next"]
        for _ in range(args.rounds):
            with cond:
                mark = len(seen)
            up = get("/api/state")["unit"]["uptime_ms"]
            t0 = time.monotonic()
            post("/api/tap", {"x": REPLAY[0], "y": REPLAY[1]})
            shown = wait_osd(2, mark)
            if shown is None:
                raise SystemExit("tap_latency: the playback bar did not come up")
            bar.append((shown - t0) * 1000.0)
            time.sleep(0.3)
            log = get(f"/api/serial?since={serial_next}")
            serial_next = log["next"]
            enter = [b for b in log["bursts"] if b.get("name") == "PLAYBACK_ENTER"]
            if enter:
                first.append(enter[0]["t_ms"] - up)
            with cond:
                mark = len(seen)
            post("/api/tap", {"x": PB_RETURN[0], "y": PB_RETURN[1]})
            if wait_osd(1, mark) is None:
                raise SystemExit("tap_latency: the main menu did not come back")
            time.sleep(0.5)

        def show(name, values, pauses):
            values = sorted(values)
            med = statistics.median(values)
            print(f"{name}: n {len(values)}, min {values[0]:.1f} ms, median {med:.1f} ms, "
                  f"max {values[-1]:.1f} ms; pauses {pauses} ms; beyond them: min "
                  f"{values[0] - pauses:.1f} ms ({(values[0] - pauses) / pauses * 100:.2f} %), "
                  f"median {med - pauses:.1f} ms ({(med - pauses) / pauses * 100:.2f} %) "
                  f"(target <= 1 %)")

        print(f"tap on RePlay through headunit-sim --speed 1 ({args.build}), {args.rounds} rounds")
        show("to the command's first byte (unit ms)", first, PAUSES_TO_FIRST_BYTE_MS)
        show("to the playback bar shown (host ms)", bar, PAUSES_TO_BAR_MS)
    finally:
        sim.send_signal(signal.SIGTERM)
        sim.wait(timeout=20)


if __name__ == "__main__":
    main()
