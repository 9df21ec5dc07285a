#!/usr/bin/env python3
"""headunit-sim under hostile or long use, measured on whole processes, all
traffic to 127.0.0.1, every part bounded in count and time:

  slow       24 clients that send one header byte every 2 s; meanwhile the
             time of GET /api/state, and how long the slow clients stay open
  chunked    one chunked POST body of up to 400 MB: bytes taken before the
             answer, the answer, the simulator's RSS and peak RSS afterwards
  idle       500 idle connections; meanwhile the time of GET /api/state
  stop       time from SIGINT to exit with an event stream, a kept-alive
             connection and an idle one open; the same with SIGTERM when the
             simulator is the first process of a new pid namespace
  soak       the real front end at a high --speed, with a suspend and resume
             and a Kickstand launch every few seconds: RSS over the run and
             the length of the process list in /api/state

    bench/sim-limits/limits.py [--bin build/bin] [--parts "slow chunked idle stop soak"]
                               [--soak-seconds 120] [--speed 180]

Prints one line per figure. Exit code 0 whatever the figures are.
"""
import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))


class Sim:
    """One headunit-sim on a temporary disk."""

    def __init__(self, binary, args, work, prefix=()):
        self.root = tempfile.mkdtemp(dir=work)
        self.log = open(os.path.join(self.root, "sim.log"), "wb")
        cmd = list(prefix) + [binary, "--root", os.path.join(self.root, "disk"), "--port", "0"]
        self.proc = subprocess.Popen(cmd + list(args), stdout=subprocess.PIPE, stderr=self.log,
                                     start_new_session=True)
        deadline = time.time() + 30
        line = b""
        while time.time() < deadline:
            line = self.proc.stdout.readline()
            if b"http://127.0.0.1:" in line or not line:
                break
        text = line.decode(errors="replace")
        if "http://127.0.0.1:" not in text:
            self.kill()
            raise RuntimeError("headunit-sim printed no URL: " + text)
        self.port = int(text.split("http://127.0.0.1:")[1].split("/")[0])

    def pid(self):
        return self.proc.pid

    def request(self, method, path, body=None, timeout=70):
        """(status, seconds, body) of one request on a new connection."""
        start = time.time()
        s = socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
        try:
            head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n" % (
                method, path, self.port)
            data = b""
            if body is not None:
                data = json.dumps(body).encode()
                head += "Content-Type: application/json\r\nContent-Length: %d\r\n" % len(data)
            s.sendall(head.encode() + b"\r\n" + data)
            answer = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                answer += chunk
        except OSError:
            return 0, time.time() - start, b""
        finally:
            s.close()
        status = int(answer[9:12]) if answer[:5] == b"HTTP/" else 0
        return status, time.time() - start, answer.split(b"\r\n\r\n", 1)[-1]

    def state(self):
        status, _, body = self.request("GET", "/api/state", timeout=20)
        return json.loads(body) if status == 200 else None

    def rss_kb(self):
        """(VmRSS, VmHWM) in KiB."""
        values = {}
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                key, _, rest = line.partition(":")
                if key in ("VmRSS", "VmHWM"):
                    values[key] = int(rest.split()[0])
        return values.get("VmRSS", 0), values.get("VmHWM", 0)

    def stop(self, sig=signal.SIGINT, pid=None, timeout=20):
        """Seconds from the signal to the exit (None: had to be killed)."""
        start = time.time()
        os.kill(pid or self.proc.pid, sig)
        try:
            self.proc.wait(timeout=timeout)
            return time.time() - start
        except subprocess.TimeoutExpired:
            self.kill()
            return None

    def kill(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except OSError:
            pass
        self.proc.wait()


def probe(sim, count, gap=0.5):
    """Times of count GET /api/state, one after another."""
    times = []
    failures = 0
    for _ in range(count):
        status, seconds, _ = sim.request("GET", "/api/state")
        times.append(seconds)
        failures += status != 200
        time.sleep(gap)
    return times, failures


def show(name, value):
    print("%-44s %s" % (name, value), flush=True)


def slow_headers(binary, work):
    sim = Sim(binary, ["--headless", "--no-gps"], work)
    request = ("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Pad: %s\r\n\r\n" %
               (sim.port, "x" * 64)).encode()
    open_for = []
    lock = threading.Lock()
    until = time.time() + 24

    def client():
        start = time.time()
        try:
            s = socket.create_connection(("127.0.0.1", sim.port), timeout=5)
            for i in range(len(request)):
                if time.time() > until:
                    break
                s.sendall(request[i:i + 1])
                time.sleep(2)
            s.close()
        except OSError:
            pass
        with lock:
            open_for.append(time.time() - start)

    threads = [threading.Thread(target=client) for _ in range(24)]
    for t in threads:
        t.start()
    time.sleep(1)
    times, failures = probe(sim, 10)
    for t in threads:
        t.join()
    show("slow: GET /api/state median, max (s)", "%.3f %.3f" % (statistics.median(times), max(times)))
    show("slow: failed requests of 10", failures)
    show("slow: slow clients kept open median (s)", "%.1f" % statistics.median(open_for))
    sim.stop()


def chunked(binary, work):
    sim = Sim(binary, ["--headless", "--no-gps"], work)
    before = sim.rss_kb()
    s = socket.create_connection(("127.0.0.1", sim.port), timeout=10)
    s.sendall(("POST /api/tap HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n"
               "Transfer-Encoding: chunked\r\n\r\n" % sim.port).encode())
    chunk = b"10000\r\n" + b" " * 0x10000 + b"\r\n"
    sent = 0
    start = time.time()
    try:
        while sent < 400 * 1024 * 1024 and time.time() - start < 60:
            s.sendall(chunk)
            sent += 0x10000
        s.sendall(b"0\r\n\r\n")
    except OSError:
        pass
    answer = b""
    try:
        answer = s.recv(4096)
    except OSError:
        pass
    s.close()
    elapsed = time.time() - start
    time.sleep(1)
    after = sim.rss_kb()
    show("chunked: body bytes sent before the end", "%d (%.1f MB)" % (sent, sent / 1e6))
    show("chunked: answer", answer.split(b"\r\n")[0].decode(errors="replace") or "(none)")
    show("chunked: seconds", "%.2f" % elapsed)
    show("chunked: RSS before, after, peak (MB)",
         "%.1f %.1f %.1f" % (before[0] / 1024, after[0] / 1024, after[1] / 1024))
    status, _, _ = sim.request("GET", "/api/state")
    show("chunked: GET /api/state afterwards", status)
    sim.stop()


def idle(binary, work):
    sim = Sim(binary, ["--headless", "--no-gps"], work)
    sockets = []
    for _ in range(500):
        try:
            sockets.append(socket.create_connection(("127.0.0.1", sim.port), timeout=5))
        except OSError:
            break
    time.sleep(0.5)
    times, failures = probe(sim, 5, gap=0.2)
    show("idle: connections opened", len(sockets))
    show("idle: GET /api/state median, max (s)", "%.3f %.3f" % (statistics.median(times), max(times)))
    show("idle: failed requests of 5", failures)
    for s in sockets:
        s.close()
    sim.stop()


def open_connections(sim):
    """An event stream, a kept-alive connection and an idle one."""
    events = socket.create_connection(("127.0.0.1", sim.port), timeout=5)
    events.sendall(("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % sim.port).encode())
    events.recv(4096)
    kept = socket.create_connection(("127.0.0.1", sim.port), timeout=5)
    kept.sendall(("GET /api/osd HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % sim.port).encode())
    kept.recv(65536)
    quiet = socket.create_connection(("127.0.0.1", sim.port), timeout=5)
    return [events, kept, quiet]


def stop_time(binary, work):
    sim = Sim(binary, ["--headless", "--no-gps"], work)
    held = open_connections(sim)
    seconds = sim.stop(signal.SIGINT)
    show("stop: SIGINT to exit, connections open (s)", "%.3f" % seconds if seconds else "killed")
    for s in held:
        s.close()
    # The first process of a new pid namespace: signals left at their
    # default are dropped there.
    if shutil.which("unshare") is None:
        show("stop: SIGTERM as pid 1 of a namespace (s)", "no unshare")
        return
    prefix = ["unshare", "--pid", "--fork", "--mount-proc"]
    if os.geteuid() != 0:
        prefix = ["unshare", "--user", "--map-root-user", "--pid", "--fork", "--mount-proc"]
    try:
        sim = Sim(binary, ["--headless", "--no-gps"], work, prefix=prefix)
    except RuntimeError as e:
        show("stop: SIGTERM as pid 1 of a namespace (s)", "not run: %s" % e)
        return
    with open("/proc/%d/task/%d/children" % (sim.pid(), sim.pid())) as f:
        inner = int(f.read().split()[0])
    seconds = sim.stop(signal.SIGTERM, pid=inner, timeout=10)
    show("stop: SIGTERM as pid 1 of a namespace (s)", "%.3f" % seconds if seconds else "ignored")


def soak(binary, work, seconds, speed):
    programs = os.path.dirname(binary)
    sim = Sim(binary, ["--headless", "--gps-drive", "--speed", str(speed), "--programs", programs,
                       "--time", "2013-05-09T08:30:00"], work)
    start = time.time()
    samples = []
    cycles = 0
    next_sample = start
    while time.time() - start < seconds:
        if time.time() >= next_sample:
            samples.append((time.time() - start, sim.rss_kb()[0]))
            next_sample += max(seconds / 6, 1)
        sim.request("POST", "/api/power", {"state": "suspend"}, timeout=20)
        time.sleep(0.3)
        sim.request("POST", "/api/power", {"state": "resuming"}, timeout=20)
        sim.request("POST", "/api/launch", {"program": "Kickstand", "args": ""}, timeout=20)
        cycles += 1
        time.sleep(1.5)
    samples.append((time.time() - start, sim.rss_kb()[0]))
    state = sim.state() or {}
    show("soak: unit hours at --speed %g" % speed, "%.1f" % (seconds * speed / 3600))
    show("soak: suspend/resume + launch cycles", cycles)
    show("soak: RSS over the run (MB)",
         " ".join("%.0fs:%.1f" % (t, kb / 1024) for t, kb in samples))
    show("soak: entries in /api/state processes", len(state.get("processes", [])))
    show("soak: packets bad", state.get("packets", {}).get("bad"))
    sim.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", default=os.path.join(SOURCE, "build", "bin"))
    parser.add_argument("--parts", default="slow chunked idle stop soak")
    parser.add_argument("--soak-seconds", type=float, default=120)
    parser.add_argument("--speed", type=float, default=180)
    args = parser.parse_args()
    binary = os.path.join(os.path.abspath(args.bin), "headunit-sim")
    if not os.access(binary, os.X_OK):
        sys.exit("limits.py: no headunit-sim at %s (build first)" % binary)
    work = tempfile.mkdtemp(prefix="qz-sim-limits-")
    try:
        for part in args.parts.split():
            started = time.time()
            if part == "slow":
                slow_headers(binary, work)
            elif part == "chunked":
                chunked(binary, work)
            elif part == "idle":
                idle(binary, work)
            elif part == "stop":
                stop_time(binary, work)
            elif part == "soak":
                soak(binary, work, args.soak_seconds, args.speed)
            else:
                sys.exit("limits.py: unknown part %s" % part)
            show("%s: wall time of the part (s)" % part, "%.1f" % (time.time() - started))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
