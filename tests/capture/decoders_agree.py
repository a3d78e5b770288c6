#!/usr/bin/env python3
"""Captures of the link written here from its rules (not by ledsim), decoded
by ledsim --decode and by the sigrok protocol decoder (decoders/ledlink)
through sigrok-cli: each case's frames, chain length and warnings as the rules
say, the same from both.

  decoders_agree.py LEDSIM DECODERS_DIR WORK_DIR
  decoders_agree.py --write-only CASE WORK_DIR     (writes CASE.vcd, for other tests)
"""
import json
import os
import re
import subprocess
import sys

FRAME_BITS = 769


def values(salt):
    """48 grayscale values with bits in every position somewhere."""
    return [(i * 1361 + 7 + salt) & 0xFFFF for i in range(48)]


def grayscale(gs):
    """Frame bits in wire order: bit 768 (select, 0) first, then channel 47's
    bit 15 down to channel 0's bit 0 (frame bit k is bit k mod 16 of channel
    k div 16)."""
    bits = [0] * FRAME_BITS
    for k in range(768):
        bits[k] = (gs[k // 16] >> (k % 16)) & 1
    return [bits[k] for k in range(768, -1, -1)]


class Wave:
    """The three lines as the firmware drives them, in abstract time steps:
    the data `lead` after the rising edge, the clock low `step` later, high
    `step` after that; the latch after the clock is low."""

    def __init__(self, step=10, lead=5, clock=0):
        self.step, self.lead = step, lead
        self.t = 0
        self.level = {'d': 0, 'c': clock, 'l': 0}
        self.events = [(0, 'd', 0), (0, 'c', clock), (0, 'l', 0)]

    def set(self, line, v, after=None):
        if self.level[line] == v:
            return
        self.t += self.step if after is None else after
        self.events.append((self.t, line, v))
        self.level[line] = v

    def bits(self, bits):
        for b in bits:
            self.set('d', b, self.lead)
            self.set('c', 0)
            self.set('c', 1)

    def latch(self):
        self.set('c', 0)
        self.set('l', 1)
        self.set('l', 0)

    def wait(self, units):
        self.t += units

    def vcd(self, timescale='1 ns', scale=1.0):
        out = ['$timescale %s $end' % timescale, '$scope module link $end',
               '$var wire 1 d data $end', '$var wire 1 c sclk $end', '$var wire 1 l latch $end',
               '$upscope $end', '$enddefinitions $end']
        last = None
        for t, line, v in self.events:
            stamp = int(round(t * scale))
            if stamp != last:
                out.append('#%d' % stamp)
                last = stamp
            out.append('%d%s' % (v, line))
        out.append('#%d' % int(round((self.t + 100) * scale)))
        return '\n'.join(out) + '\n'


def chain_frame(w, frame, drivers):
    # The first section out ends up in the last driver of the chain.
    for d in range(drivers, 0, -1):
        w.bits(grayscale(values(40 * frame + d)))


def run(cmd):
    p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return p.returncode, p.stdout


class Case:
    def __init__(self, name, wave, drivers, frames, warnings, status, ledsim_says=(), scale=1.0,
                 whole_frames=None):
        self.name, self.wave, self.drivers, self.frames = name, wave, drivers, frames
        self.whole_frames = frames if whole_frames is None else whole_frames
        self.warnings, self.status, self.ledsim_says, self.scale = warnings, status, ledsim_says, scale


def cases():
    out = []
    # A four-driver capture that begins 1, 2 or 3 sections into a frame.
    for caught in (1, 2, 3):
        w = Wave()
        chain_frame(w, 9, caught)
        w.latch()
        for f in range(3):
            w.wait(300)
            chain_frame(w, f, 4)
            w.latch()
        out.append(Case('four-drivers-cut-%d' % caught, w, 4,
                        [[values(40 * f + d) for d in range(1, 5)] for f in range(3)],
                        ['The capture begins inside a frame: %d bits skipped' % (769 * caught)], 0,
                        ['chain: 4 drivers']))
    # Recorded from reset: 3 ms of idle lines, then a frame one bit short.
    w = Wave()
    w.wait(3_000_000)
    w.bits(grayscale(values(1))[1:])
    w.latch()
    w.wait(300)
    w.bits(grayscale(values(2)))
    w.latch()
    # (The drivers latch their shift registers whatever the count: ledsim's
    # model shows the short frame as the 768 bits shifted, the sigrok
    # decoder shows only whole frames.)
    out.append(Case('short-after-idle', w, 1, [[values(1)], [values(2)]],
                    ['768 bits at the latch, 769 expected', 'D1: no whole frame shifted in'], 1,
                    ['wrong bit count'], whole_frames=[[values(2)]]))
    # Begun inside a frame, and the next frame short too: only the first is cut off.
    w = Wave()
    w.bits(grayscale(values(9))[469:])
    w.latch()
    w.wait(300)
    w.bits(grayscale(values(3))[69:])
    w.latch()
    for f in (4, 5):
        w.wait(300)
        w.bits(grayscale(values(f)))
        w.latch()
    out.append(Case('second-short', w, 1, [[values(4)], [values(5)]],
                    ['The capture begins inside a frame: 300 bits skipped',
                     '700 bits at the latch, 769 expected', 'D1: no whole frame shifted in'], 1,
                    ['wrong bit count']))
    # A lost latch on a one-driver chain: two frames shifted before one latch.
    w = Wave()
    for f in (1, 2):
        w.bits(grayscale(values(f)))
        w.latch()
        w.wait(300)
    w.bits(grayscale(values(3)))
    w.bits(grayscale(values(4)))
    w.latch()
    w.wait(300)
    w.bits(grayscale(values(5)))
    w.latch()
    out.append(Case('lost-latch', w, 1, [[values(1)], [values(2)], [values(4)], [values(5)]],
                    ['1538 bits at the latch, 769 expected'], 1, ['wrong bit count']))
    # 24 MHz samples stamped in ns (41 or 42 ns apart), no rate stated; the
    # last bit's clock low for one sample.
    w = Wave(step=3, lead=2)
    w.wait(100)
    bits = grayscale(values(6))
    w.bits(bits[:-1])
    w.set('d', bits[-1], 2)
    w.set('c', 0, 3)
    w.set('c', 1, 1)
    w.latch()
    out.append(Case('glitch-24mhz-in-ns', w, 1, [[values(6)]], ['SCLK glitch: a pulse of one sample'], 1,
                    ['sample period: 41.667 ns', 'sclk glitch shorter than two sample periods'],
                    scale=1e9 / 24e6))
    return out


def sigrok_frames(text):
    """Grayscale frames from the decoder's annotations: each latch's D1..DN."""
    frames = []
    for line in text.splitlines():
        m = re.match(r'ledlink-1: D(\d+) grayscale: ([\d,]+)$', line)
        if not m:
            continue
        d, gs = int(m.group(1)), [int(v) for v in m.group(2).split(',')]
        if d == 1:
            frames.append([])
        frames[-1].append(gs)
    return frames


def main():
    if sys.argv[1] == '--write-only':
        name, work = sys.argv[2:4]
        os.makedirs(work, exist_ok=True)
        c = next(c for c in cases() if c.name == name)
        with open(os.path.join(work, c.name + '.vcd'), 'w') as f:
            f.write(c.wave.vcd(scale=c.scale))
        return 0
    ledsim, decoders, work = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, SIGROKDECODE_DIR=decoders)
    failed = []
    for c in cases():
        path = os.path.join(work, c.name + '.vcd')
        with open(path, 'w') as f:
            f.write(c.wave.vcd(scale=c.scale))
        status, out = run([ledsim, '--decode', path, '--frames', os.path.join(work, c.name + '.jsonl')])
        problems = []
        if status != c.status:
            problems.append('ledsim exit %d, expected %d' % (status, c.status))
        for s in c.ledsim_says:
            if s not in out:
                problems.append('ledsim does not say %r' % s)
        decoded = {}
        for line in open(os.path.join(work, c.name + '.jsonl')):
            r = json.loads(line)
            if r['kind'] == 'grayscale':
                decoded.setdefault(r['frame'], {})[r['driver']] = r['gs']
        ledsim_frames = [[decoded[f][d] for d in sorted(decoded[f])] for f in sorted(decoded)]
        if ledsim_frames != c.frames:
            problems.append('ledsim frames differ: %d decoded, %d expected' % (len(ledsim_frames), len(c.frames)))
        p = subprocess.run(['sigrok-cli', '-i', path, '-P', 'ledlink', '-A', 'ledlink=grayscale:warning'],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
        warnings = [l.split(': ', 1)[1] for l in p.stdout.splitlines()
                    if l.startswith('ledlink-1: ') and 'grayscale' not in l]
        if sigrok_frames(p.stdout) != c.whole_frames:
            problems.append('sigrok decoder frames differ: %d decoded, %d expected'
                            % (len(sigrok_frames(p.stdout)), len(c.whole_frames)))
        if sorted(warnings) != sorted(c.warnings):
            problems.append('sigrok decoder warnings %r, expected %r' % (warnings, c.warnings))
        print('%-22s %s' % (c.name, 'ok' if not problems else '; '.join(problems)))
        if problems:
            print(out)
            failed.append(c.name)
    if failed:
        print('failed: ' + ', '.join(failed))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
