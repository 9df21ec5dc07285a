#!/usr/bin/env python3
"""Concurrent writers of the settings and registry files against a real
headunit-sim: C clients each POST W values to /api/settings (DvrSet.ini) and,
with --registry, to /api/registry, while the front end the simulator started
writes the same DvrSet.ini. Then it reads the file back and counts what was
lost.

    bench/sim/settings_writers.py [--sim build/bin/headunit-sim] [--clients 4]
                                  [--writes 100] [--registry]

Prints the answers by status, the keys missing afterwards, whether the
[DefaultSetting] section and its LedStatus survived, and the wall time.
Exit code 1 when anything was lost or any answer was not 200.
"""
import argparse
import collections
import http.client
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))


def start_sim(sim, root):
    proc = subprocess.Popen([sim, "--root", root, "--port", "0", "--headless"],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    deadline = time.monotonic() + 30
    for line in proc.stdout:
        m = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
        if m:
            # Keep draining its output so that it never blocks on the pipe.
            threading.Thread(target=lambda: [None for _ in proc.stdout], daemon=True).start()
            return proc, int(m.group(1))
        if time.monotonic() > deadline:
            break
    proc.kill()
    sys.exit("headunit-sim did not start")


def post(port, path, body):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        conn.request("POST", path, json.dumps(body),
                     {"Content-Type": "application/json", "Host": "127.0.0.1:%d" % port})
        res = conn.getresponse()
        res.read()
        return res.status
    except OSError as e:
        return "error: %s" % e.__class__.__name__
    finally:
        conn.close()


def get(port, path):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    conn.request("GET", path, headers={"Host": "127.0.0.1:%d" % port})
    res = conn.getresponse()
    return json.loads(res.read())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sim", default=os.path.join(SOURCE, "build", "bin", "headunit-sim"))
    ap.add_argument("--clients", type=int, default=4)
    ap.add_argument("--writes", type=int, default=100)
    ap.add_argument("--registry", action="store_true")
    args = ap.parse_args()

    root = tempfile.mkdtemp(prefix="qz-writers-")
    proc, port = start_sim(args.sim, root)
    statuses = collections.Counter()
    lock = threading.Lock()

    def client(c):
        for i in range(args.writes):
            s = post(port, "/api/settings",
                     {"DvrSet.ini": {"DefaultSetting": {"k%d_%d" % (c, i): str(i)}}})
            r = None
            if args.registry:
                r = post(port, "/api/registry",
                         {"HKEY_CURRENT_USER\\Software\\Bench": {"v%d_%d" % (c, i): i}})
            with lock:
                statuses[s] += 1
                if r is not None:
                    statuses[r] += 1

    start = time.monotonic()
    threads = [threading.Thread(target=client, args=(c,)) for c in range(args.clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.monotonic() - start

    state = get(port, "/api/state")
    section = state["settings"].get("DvrSet.ini", {}).get("DefaultSetting")
    bench_key = state["registry"].get("HKEY_CURRENT_USER\\Software\\Bench", {})
    proc.send_signal(signal.SIGINT)
    try:
        proc.wait(timeout=20)
    except subprocess.TimeoutExpired:
        proc.kill()
    leftovers = [n for n in os.listdir(os.path.join(root, "Apps", "Orvetta"))
                 if n.endswith(".tmp") or ".tmp-" in n]
    shutil.rmtree(root, ignore_errors=True)

    lost = sum(1 for c in range(args.clients) for i in range(args.writes)
               if section is None or section.get("k%d_%d" % (c, i)) != str(i))
    lost_reg = sum(1 for c in range(args.clients) for i in range(args.writes)
                   if args.registry and bench_key.get("v%d_%d" % (c, i)) != i)
    print("%d clients x %d writes%s in %.2f s" %
          (args.clients, args.writes, " (+ registry)" if args.registry else "", elapsed))
    print("answers: %s" % ", ".join("%s x%d" % (k, v) for k, v in sorted(statuses.items(), key=str)))
    print("DvrSet.ini [DefaultSetting]: %s, LedStatus: %s" %
          ("present" if section is not None else "LOST",
           (section or {}).get("LedStatus", "LOST")))
    print("keys lost: %d of %d" % (lost, args.clients * args.writes))
    if args.registry:
        print("registry values lost: %d of %d" % (lost_reg, args.clients * args.writes))
    print("temporary files left: %d" % len(leftovers))
    bad = set(statuses) - {200}
    return 1 if lost or lost_reg or bad or section is None or leftovers else 0


if __name__ == "__main__":
    sys.exit(main())
