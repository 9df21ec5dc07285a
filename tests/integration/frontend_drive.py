#!/usr/bin/env python3
"""Drives the real front end on a headless headunit-sim for N minutes of the
unit's clock, for whole-system measurements (footprint, CPU) and soak runs.

    tests/integration/frontend_drive.py --build build --minutes 10
    tests/integration/frontend_drive.py --build build --minutes 60 --speed 1 \\
        --gps ../shared/data/nmea/garmin25lp.log --sample 10 --csv rss.csv

The unit boots from a fresh disk (the start list starts QZOrvetta in the
background). Once a unit minute (unless --idle) the launcher brings the
front end forward and Recorder is tapped twice (recording stopped and
started again); in between the menu hides by itself and the front end
sends its position reports. Every --sample seconds of host time the
resident and peak memory and the CPU time of the front end and of the
simulator are read from /proc; --csv writes those samples.

At the end a JSON summary goes to standard output. The exit code is 0 when
the front end still runs, no packet on the module's line was bad and no
sanitizer reported anything; 1 otherwise; 2 when the unit did not come up.
"""

import argparse
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                   "WARNING: ThreadSanitizer", "runtime error:")
MENU_RECORDER = (112, 440)


class Unit:
    def __init__(self, port):
        self.base = "http://127.0.0.1:%d" % port

    def get(self, path):
        with urllib.request.urlopen(self.base + path, timeout=10) as r:
            return json.load(r)

    def post(self, path, body):
        req = urllib.request.Request(self.base + path, data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"},
                                     method="POST")
        try:
            with urllib.request.urlopen(req, timeout=10) as r:
                return r.status, json.load(r)
        except urllib.error.HTTPError as e:
            return e.code, None

    def state(self):
        return self.get("/api/state")

    def wait(self, holds, deadline=120.0):
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            try:
                s = self.state()
                if holds(s):
                    return s
            except (urllib.error.URLError, KeyError, TypeError, ValueError):
                pass
            time.sleep(0.05)
        raise TimeoutError("the unit did not get there")


def window_enabled(s, wid):
    return any(w["id"] == wid and w["enabled"] for w in s["osd"]["windows"])


def proc_sample(pid):
    """Resident and peak memory (KiB) and CPU seconds of a process."""
    out = {"pid": pid}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("VmRSS", "VmHWM"):
                    out[key] = int(value.split()[0])
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        tick = os.sysconf("SC_CLK_TCK")
        out["cpu_s"] = (int(fields[11]) + int(fields[12])) / tick
    except (OSError, IndexError, ValueError):
        return None
    return out


def cycle(unit):
    """Launcher, then Recorder off and on; waits on conditions only."""
    unit.post("/api/launch", {"program": "Kickstand", "args": ""})
    unit.wait(lambda s: window_enabled(s, 1) and s["frontend"]["window"]["w"] > 0)
    for want in (False, True):
        unit.post("/api/tap", {"x": MENU_RECORDER[0], "y": MENU_RECORDER[1]})
        unit.wait(lambda s, w=want: s["module"]["recording"] == w)
        # Two ticks: the release is done before the next tap.
        mark = unit.state()["packets"]["entries"]
        unit.wait(lambda s, m=mark: s["packets"]["entries"] >= m + 2)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default="build", help="the build folder (its bin/)")
    ap.add_argument("--minutes", type=float, default=5, help="unit minutes to run")
    ap.add_argument("--speed", type=float, default=1.0, help="the unit's clock rate")
    ap.add_argument("--root", help="the disk folder (default: a new temporary one)")
    ap.add_argument("--gps", help="an NMEA log to replay (default: the synthetic drive)")
    ap.add_argument("--idle", action="store_true", help="no taps, the front end left alone")
    ap.add_argument("--sample", type=float, default=5.0, help="host seconds between samples")
    ap.add_argument("--csv", help="write the samples here")
    args = ap.parse_args()

    bindir = os.path.abspath(os.path.join(args.build, "bin"))
    root = args.root or os.path.join(tempfile.mkdtemp(prefix="frontend-drive-"), "disk")
    cmd = [os.path.join(bindir, "headunit-sim"), "--root", root, "--port", "0",
           "--speed", str(args.speed), "--headless", "--programs", bindir]
    cmd += ["--gps", os.path.abspath(args.gps)] if args.gps else ["--gps-drive"]
    log_path = os.path.join(os.path.dirname(root), "headunit-sim.log")
    log = open(log_path, "w")
    sim = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=log, start_new_session=True)
    summary = {"root": root, "log": log_path, "speed": args.speed, "minutes": args.minutes}
    samples = []
    ok = False
    try:
        line = sim.stdout.readline().decode()
        m = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        if not m:
            print("headunit-sim did not come up; see " + log_path, file=sys.stderr)
            return 2
        unit = Unit(int(m.group(1)))
        s = unit.wait(lambda st: st["frontend"]["running"] and st["module"]["led"] == 2)
        pid = s["frontend"]["pid"]
        start_ms = s["unit"]["uptime_ms"]
        end_ms = start_ms + args.minutes * 60000
        next_cycle = start_ms
        next_sample = 0.0
        while True:
            s = unit.state()
            now = s["unit"]["uptime_ms"]
            if time.monotonic() >= next_sample:
                next_sample = time.monotonic() + args.sample
                row = {"unit_ms": now, "frontend": proc_sample(pid), "sim": proc_sample(sim.pid)}
                samples.append(row)
            if now >= end_ms or not s["frontend"]["running"]:
                break
            if not args.idle and now >= next_cycle and s["unit"]["power"] == "on":
                cycle(unit)
                next_cycle = now + 60000
            time.sleep(min(0.5, args.sample))
        s = unit.state()
        summary.update({
            "frontend_running": s["frontend"]["running"],
            "frontend_exit_code": s["frontend"]["exit_code"],
            "unit_ms": s["unit"]["uptime_ms"] - start_ms,
            "packets": s["packets"],
            "module": {k: s["module"][k] for k in ("power", "recording", "recordings")},
            "last_sample": samples[-1] if samples else None,
            "peak_rss_kib": {
                "frontend": max((r["frontend"] or {}).get("VmHWM", 0) for r in samples),
                "sim": max((r["sim"] or {}).get("VmHWM", 0) for r in samples),
            } if samples else None,
        })
        ok = s["frontend"]["running"] and s["packets"]["bad"] == 0
    finally:
        if sim.poll() is None:
            os.killpg(sim.pid, signal.SIGTERM)
            try:
                sim.wait(timeout=15)
            except subprocess.TimeoutExpired:
                os.killpg(sim.pid, signal.SIGKILL)
                sim.wait()
        log.close()
    with open(log_path, errors="replace") as f:
        text = f.read()
    summary["sanitizer_reports"] = sum(text.count(mark) for mark in SANITIZER_MARKS)
    summary["sim_exit"] = sim.returncode
    ok = ok and summary["sanitizer_reports"] == 0 and sim.returncode == 0
    if args.csv:
        with open(args.csv, "w") as f:
            f.write("unit_ms,frontend_rss_kib,frontend_cpu_s,sim_rss_kib,sim_cpu_s\n")
            for r in samples:
                fe, sm = r["frontend"] or {}, r["sim"] or {}
                f.write("%d,%s,%s,%s,%s\n" % (r["unit_ms"], fe.get("VmRSS", ""),
                                             fe.get("cpu_s", ""), sm.get("VmRSS", ""),
                                             sm.get("cpu_s", "")))
    summary["ok"] = ok
    print(json.dumps(summary, indent=1))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
