#!/usr/bin/env python3
"""The front end in the background at --speed 1 against gpsd, side by side.

For each build folder given, a headless headunit-sim with the GPS log
replayed on Com1 (4800 baud: the simulator writes 24 bytes every 50 ms) and
QZOrvetta started from its start list. Beside them, in the same window:

  - gpsd (Debian's, `gpsd -N -n -b -s 4800`) reading a pty that this script
    feeds with the same log in the same chunks, 24 bytes every 50 ms;
  - footprint_wakes: the bare wake-ups that the front end's schedule needs
    (the tick's two a second, the GPS line's twenty), doing nothing else;
  - footprint_wakes io: the same wake-ups with the system calls that the
    front end's steps need, on ptys (the GPS bytes polled and read, the
    tick's two looks at its line's queues and its write).

Printed: CPU (user + system, from /proc/PID/task/*/schedstat) of each over
the window, in host seconds (at --speed 1 a unit second is a host second),
the ratios to gpsd, wake-ups per second per thread (voluntary context
switches), and then, with strace attached for a further STRACE_SECONDS
(after the CPU window, so the tracing does not count), system calls per
wake-up and per tick for each thread (none with --strace-seconds 0).

  idle_vs_gpsd.py [--seconds 120] [--strace-seconds 20] BUILD_DIR...
"""
import argparse
import collections
import json
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty
import urllib.request

CHUNK = 24
PERIOD = 0.050


def read_tasks(pid):
    """tid -> (voluntary switches, on-CPU ns)."""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        base = f"/proc/{pid}/task/{tid}"
        try:
            with open(base + "/status") as f:
                vol = int(re.search(r"voluntary_ctxt_switches:\s+(\d+)", f.read()).group(1))
            with open(base + "/schedstat") as f:
                run = int(f.read().split()[0])
        except (OSError, AttributeError):
            continue
        out[int(tid)] = (vol, run)
    return out


def delta(a, b):
    return {t: (b[t][0] - a.get(t, (0, 0))[0], b[t][1] - a.get(t, (0, 0))[1]) for t in b}


class Sim:
    def __init__(self, build, log, work):
        self.build = build
        self.dir = tempfile.mkdtemp(dir=work)
        self.out = open(os.path.join(self.dir, "out.log"), "w+")
        self.proc = subprocess.Popen(
            [os.path.join(build, "bin", "headunit-sim"), "--root", os.path.join(self.dir, "disk"),
             "--port", "0", "--speed", "1", "--gps", log, "--headless"],
            stdout=self.out, stderr=subprocess.DEVNULL)
        self.url = None
        for _ in range(200):
            self.out.seek(0)
            m = re.search(r"^headunit-sim: (http\S*)/$", self.out.read(), re.M)
            if m:
                self.url = m.group(1)
                break
            time.sleep(0.05)
        if not self.url:
            raise SystemExit(f"idle_vs_gpsd: the simulator of {build} did not start")

    def state(self):
        with urllib.request.urlopen(self.url + "/api/state") as r:
            return json.load(r)

    def frontend(self):
        for _ in range(300):
            fe = self.state().get("frontend", {})
            pid = fe.get("pid")
            if fe.get("running") and fe.get("connected") and pid and \
                    len(os.listdir(f"/proc/{pid}/task")) >= 4:
                return pid
            time.sleep(0.1)
        raise SystemExit("idle_vs_gpsd: the front end did not come up")

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=20)


class GpsdOnPty:
    def __init__(self, log, port):
        self.master, slave = os.openpty()
        tty.setraw(slave)
        attrs = termios.tcgetattr(slave)
        attrs[4] = attrs[5] = termios.B4800
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        self.path = os.ttyname(slave)
        self.slave = slave
        self.data = open(log, "rb").read()
        self.stopped = threading.Event()
        self.proc = subprocess.Popen(
            ["gpsd", "-N", "-n", "-b", "-s", "4800", "-S", str(port), self.path],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.sent = 0
        self.feeder = threading.Thread(target=self.feed, daemon=True)
        self.feeder.start()

    def feed(self):
        at = 0
        due = time.monotonic()
        while not self.stopped.is_set():
            chunk = self.data[at:at + CHUNK]
            if len(chunk) < CHUNK:
                chunk += self.data[:CHUNK - len(chunk)]
            at = (at + CHUNK) % len(self.data)
            try:
                os.write(self.master, chunk)
                self.sent += len(chunk)
            except OSError:
                pass
            # Whatever gpsd writes back to the device is dropped.
            while select.select([self.master], [], [], 0)[0]:
                try:
                    os.read(self.master, 4096)
                except OSError:
                    break
            due += PERIOD
            time.sleep(max(0.0, due - time.monotonic()))

    def stop(self):
        self.stopped.set()
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=20)
        self.feeder.join(timeout=5)


def thread_names(pid):
    """The front end's threads in order of creation: ui, the unit client's
    event reader (and, in builds whose unit client reports its waits to the
    simulator's clock, its reporter), GPS reader, power monitor."""
    tids = sorted(int(t) for t in os.listdir(f"/proc/{pid}/task"))
    names = ["ui (message loop, tick)", "unit events"]
    if len(tids) >= 5:
        names.append("unit wait reporter")
    names += ["gps reader (Com1)", "power monitor"]
    return {t: names[i] if i < len(names) else f"thread {i}" for i, t in enumerate(tids)}


def strace_counts(pid, seconds, work):
    """tid -> Counter of system call names over the given seconds."""
    out = os.path.join(work, f"strace-{pid}.txt")
    tracer = subprocess.Popen(["strace", "-f", "-qq", "-o", out, "-p", str(pid)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(seconds)
    tracer.send_signal(signal.SIGINT)
    tracer.wait(timeout=20)
    counts = collections.defaultdict(collections.Counter)
    line_re = re.compile(r"^(\d+)\s+(?:<\.\.\. )?([a-z0-9_]+)")
    with open(out) as f:
        for line in f:
            m = line_re.match(line)
            if m and "resumed>" not in line:
                counts[int(m.group(1))][m.group(2)] += 1
    return counts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=120)
    ap.add_argument("--strace-seconds", type=float, default=20)
    ap.add_argument("--log", required=True)
    ap.add_argument("--wakes", required=True, help="the footprint_wakes program")
    ap.add_argument("builds", nargs="+")
    args = ap.parse_args()
    for tool in ("gpsd", "strace"):
        if not shutil.which(tool):
            raise SystemExit(f"idle_vs_gpsd: {tool} is missing")
    work = tempfile.mkdtemp(prefix="qz-idle-gpsd-")
    sims = []
    gpsd = None
    try:
        sims = [Sim(b, args.log, work) for b in args.builds]
        pids = [s.frontend() for s in sims]
        gpsd = GpsdOnPty(args.log, 29470 + os.getpid() % 500)
        # Start-up over (its packets and pauses take about two unit seconds).
        time.sleep(5)
        before = {p: read_tasks(p) for p in pids + [gpsd.proc.pid]}
        wakes = subprocess.Popen([args.wakes, str(args.seconds), "1"], stdout=subprocess.PIPE,
                                 text=True)
        wakes_io = subprocess.Popen([args.wakes, str(args.seconds), "1", "io"],
                                    stdout=subprocess.PIPE, text=True)
        t0 = time.monotonic()
        time.sleep(args.seconds)
        after = {p: read_tasks(p) for p in pids + [gpsd.proc.pid]}
        window = time.monotonic() - t0
        wake_cpu, wake_count = wakes.communicate(timeout=60)[0].split()
        io_cpu, io_count = wakes_io.communicate(timeout=60)[0].split()

        print(f"window: {window:.1f} host s = unit s (--speed 1); GPS 24 bytes every 50 ms "
              f"(4800 baud) to each")
        gpsd_d = delta(before[gpsd.proc.pid], after[gpsd.proc.pid])
        gpsd_cpu = sum(r for _, r in gpsd_d.values()) / 1e9
        print(f"gpsd -N -n -b -s 4800 on a pty: CPU {gpsd_cpu:.3f} s, "
              f"wake-ups {sum(v for v, _ in gpsd_d.values()) / window:.2f}/s "
              f"({len(gpsd_d)} thread(s)); {gpsd.sent} bytes fed")
        print(f"footprint_wakes (the schedule's bare wake-ups alone): CPU {float(wake_cpu):.3f} s "
              f"for {wake_count} wake-ups, ratio to gpsd "
              f"{float(wake_cpu) / gpsd_cpu if gpsd_cpu else float('inf'):.2f}")
        print(f"footprint_wakes io (the same with the system calls the steps need: poll and read "
              f"of the GPS bytes, the tick's two queue looks and its write, on ptys): CPU "
              f"{float(io_cpu):.3f} s for {io_count} wake-ups, ratio to gpsd "
              f"{float(io_cpu) / gpsd_cpu if gpsd_cpu else float('inf'):.2f}")
        rates = {}
        for sim, pid in zip(sims, pids):
            d = delta(before[pid], after[pid])
            cpu = sum(r for _, r in d.values()) / 1e9
            print(f"\nQZOrvetta of {sim.build}: CPU {cpu:.3f} s, ratio to gpsd "
                  f"{cpu / gpsd_cpu if gpsd_cpu else float('inf'):.2f} (target <= 0.8), "
                  f"to the bare wake-ups {cpu / float(wake_cpu) if float(wake_cpu) else 0:.2f}")
            names = thread_names(pid)
            rates[pid] = {}
            print(f"  {'thread':28} {'wakes/s':>8} {'cpu ms':>8}")
            for tid in sorted(d):
                vol, run = d[tid]
                rates[pid][tid] = vol / window
                print(f"  {names.get(tid, tid):28} {vol / window:8.2f} {run / 1e6:8.1f}")
        for sim, pid in zip(sims if args.strace_seconds > 0 else [], pids):
            counts = strace_counts(pid, args.strace_seconds, work)
            names = thread_names(pid)
            print(f"\nsystem calls of QZOrvetta of {sim.build} (strace -f, "
                  f"{args.strace_seconds:.0f} s after the window):")
            for tid in sorted(names):
                c = counts.get(tid, collections.Counter())
                total = sum(c.values())
                wakes_in = rates[pid].get(tid, 0) * args.strace_seconds
                per = f"{total / wakes_in:.2f}" if wakes_in >= 1 else "-"
                top = ", ".join(f"{n} {k}" for k, n in c.most_common(8))
                print(f"  {names[tid]:28} {total / args.strace_seconds:7.1f}/s, "
                      f"{per} per wake-up; {top}")
                if names[tid].startswith("ui"):
                    ticks = args.strace_seconds
                    print(f"  {'':28} per tick (one a unit second): {total / ticks:.1f}, "
                          f"of them flock {c['flock'] / ticks:.1f}")
    finally:
        if gpsd:
            gpsd.stop()
        for s in sims:
            s.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.stdout.reconfigure(line_buffering=True)
    main()
