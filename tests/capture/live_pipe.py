#!/usr/bin/env python3
"""A live check through a pipe: ledsim --decode - --serve 0 reads a VCD
stream written here at the pace a board sends it (the test's own generator,
from the link's rules), and the page's state shows each latched frame, with
its values, once its latch has entered the pipe; Ctrl-C ends it with the
summary. It prints how long each frame took to show (a figure for the
benchmark, scripts/bench_serve.sh: nothing here depends on it).

  live_pipe.py LEDSIM
"""
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from decoders_agree import Wave, grayscale, values  # noqa: E402

FRAMES = 5
GAP_S = 0.3  # between frames, in the pipe: the pace of the board the stream stands for
# Bounds against a hang only: a working ledsim meets each long before.
SHOW_GUARD_S = 30  # a latched frame on the page
EXIT_GUARD_S = 30  # the end after Ctrl-C


def main():
    ledsim = sys.argv[1]
    p = subprocess.Popen([ledsim, '--decode', '-', '--serve', '0', '--clock', '1e9'], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)
    url = None
    line = p.stdout.readline()
    m = re.search(r'(http://\S+/)', line)
    if not m:
        print('no address: ' + line + p.stderr.read())
        return 1
    url = m.group(1)
    lines = []
    reader = threading.Thread(target=lambda: lines.extend(p.stdout), daemon=True)
    reader.start()

    def state():
        with urllib.request.urlopen(url + 'api/state', timeout=SHOW_GUARD_S) as r:
            return json.loads(r.read())

    w = Wave()
    head = w.vcd().split('$enddefinitions $end\n')[0] + '$enddefinitions $end\n'
    p.stdin.write(head)
    p.stdin.flush()
    written = 0  # events already in the pipe
    delays = []
    for f in range(FRAMES):
        w.wait(1000)
        w.bits(grayscale(values(10 * f)))
        w.latch()
        w.wait(1000)
        w.set('d', 1 - w.level['d'])  # a later time stamp, so that the latch's is complete
        text = []
        last = None
        for t, line_, v in w.events[written:]:
            if t != last:
                text.append('#%d' % t)
                last = t
            text.append('%d%s' % (v, line_))
        written = len(w.events)
        p.stdin.write('\n'.join(text) + '\n')
        p.stdin.flush()
        sent = time.monotonic()
        seen = None
        while time.monotonic() - sent < SHOW_GUARD_S:
            s = state()
            if s['frames'] == f + 1:
                seen = time.monotonic()
                leds = s['drivers'][0]['leds']
                want = values(10 * f)
                if [c for led in leds for c in led['gs']] != want:
                    print('frame %d: the page shows other values' % f)
                    return 1
                break
            time.sleep(0.005)
        if seen is None:
            print('frame %d: not on the page after %d s (state %r)' % (f, SHOW_GUARD_S, state()))
            return 1
        delays.append((seen - sent) * 1000)
        time.sleep(GAP_S)
    p.send_signal(signal.SIGINT)  # the stream stays open: Ctrl-C ends it
    p.wait(timeout=EXIT_GUARD_S)
    reader.join(timeout=EXIT_GUARD_S)  # the rest of its output, up to the end of the pipe
    out = ''.join(lines)
    print('latched frame on the page after: ' + ', '.join('%.1f ms' % d for d in delays))
    if 'frames: %d, grayscale %d' % (FRAMES, FRAMES) not in out or 'protocol faults: 0' not in out:
        print('summary after Ctrl-C:\n' + out)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
