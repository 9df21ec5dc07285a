#!/usr/bin/env python3
"""The cost of one lockstep step with the front end running.

Starts headunit-sim from a build (default: build/) in lockstep with the
synthetic drive on Com1, lets the boot pass, then moves the unit's clock on
in one advance and in many small ones and reports the host time per step
(each step: the clock moved, every program told and idle again, the camera
module and the GPS receiver moved on).

    bench/clock/step_cost.py [BUILD_DIR] [--unit-ms N]
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request


def main():
    args = [a for a in sys.argv[1:] if not a.startswith('--')]
    build = args[0] if args else 'build'
    unit_ms = 60000
    if '--unit-ms' in sys.argv:
        unit_ms = int(sys.argv[sys.argv.index('--unit-ms') + 1])
    folder = tempfile.mkdtemp(prefix='step-cost-')
    sim = subprocess.Popen(
        [os.path.join(build, 'bin', 'headunit-sim'), '--root', folder + '/disk', '--port', '0',
         '--headless', '--programs', os.path.join(build, 'bin'), '--lockstep', '--gps-drive',
         '--time', '2024-03-01T10:00:00'],
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True)
    try:
        line = sim.stdout.readline()
        port = int(line.rsplit(':', 1)[1].strip().rstrip('/'))
        url = 'http://127.0.0.1:%d/api/clock' % port

        def advance(ms):
            req = urllib.request.Request(url, data=json.dumps({'advance_ms': ms}).encode(),
                                         headers={'Content-Type': 'application/json'})
            return json.load(urllib.request.urlopen(req, timeout=120))

        advance(5000)  # the boot and the first ticks
        for label, ms, count in (('one advance', unit_ms, 1), ('advances of 10 ms', 10, 500)):
            before = advance(0)['steps']
            start = time.perf_counter()
            for _ in range(count):
                after = advance(ms)
            host = time.perf_counter() - start
            steps = after['steps'] - before
            print('%-18s %7d unit ms %6d steps %8.3f s host  %7.1f us per step  %5.0fx real time'
                  % (label, ms * count, steps, host, host * 1e6 / max(steps, 1),
                     ms * count / 1000.0 / host))
    finally:
        os.killpg(sim.pid, signal.SIGTERM)
        sim.wait(timeout=10)


if __name__ == '__main__':
    main()
