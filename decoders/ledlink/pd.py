##
## Protocol decoder for the three-wire link to chained 48-channel
## constant-current LED drivers (libsigrokdecode decoder API 3).
##

import math
import sigrokdecode as srd

FRAME_BITS = 769
MAX_DRIVERS = 16
# A change within this many bit times of the capture's start means the
# recording began while the link was at work.
ACTIVE_START_BITS = 4
# Steps between changes kept for the sample period, until the first latch.
PERIOD_STEPS = 4096
WRITE_CODE = 0x96
COLOURS = ('red', 'green', 'blue')
FUNCTIONS = ('LSDVLT', 'ESPWM', 'RFRESH', 'TMGRST', 'DSPRPT')

def sample_period(steps):
    '''The sample period, in samples, from the steps between changes. Every
    change of a sampled capture falls on a sample, so the steps share the
    period. A file opened at one sample per time unit whose writer rounded
    each sample's time to the unit (a 24 MHz capture stamped in ns: steps
    of 41 and 42) has the step every short step is a multiple of, give or
    take the one unit of rounding: taken when it is at least 8 samples and
    the steps cluster at three or more of its multiples. Otherwise the
    greatest common divisor of the steps (1 when there are none).'''
    steps = sorted(set(d for d in steps if d > 0))
    if not steps:
        return 1
    g = 0
    for d in steps:
        g = math.gcd(g, d)
    smallest = steps[0]
    if g * 8 >= smallest:
        return g
    for k in range(1, 33):
        p = smallest / k
        if p < 8:
            break
        for reach in (4, 16, 64):
            near = [(d, round(d / p)) for d in steps if d <= reach * p]
            total = sum(n for _, n in near)
            if total:
                p = sum(d for d, _ in near) / total
        multiples = set()
        fits = True
        for d in steps:
            if d > 64 * p:
                break
            n = round(d / p)
            if n < 1 or abs(d - n * p) > 1.0 + 1e-6:
                fits = False
                break
            multiples.add(n)
        if fits and len(multiples) >= 3:
            return p
        if fits:
            break
    return g

class Ann:
    '''Annotation classes, in the order of Decoder.annotations.'''
    (BIT, GRAYSCALE, CONTROL, IGNORED, SELECT, WRITE_CODE, FILL,
     FUNCTION, BC, MC, DC, CHANNEL, LATCH, WARNING) = range(14)

class Pin:
    '''Channel indices, in the order of Decoder.channels.'''
    DATA, SCLK, LATCH = range(3)

class Decoder(srd.Decoder):
    api_version = 3
    id = 'ledlink'
    name = 'LED link'
    longname = 'LED driver chain link'
    desc = 'Three-wire link to chained 48-channel constant-current LED drivers.'
    license = 'mit'
    inputs = ['logic']
    outputs = []
    tags = ['Display', 'IC']
    channels = (
        {'id': 'data', 'name': 'DATA', 'desc': 'Data line (port 3 pin 5)'},
        {'id': 'sclk', 'name': 'SCLK', 'desc': 'Shift clock (port 3 pin 6)'},
        {'id': 'latch', 'name': 'LATCH', 'desc': 'Latch (port 3 pin 7)'},
    )
    options = (
        {'id': 'drivers', 'desc': 'Drivers in the chain (0: from the bits per latch)',
         'default': 0, 'values': (0, 1, 2, 3, 4, 5, 6, 7, 8)},
    )
    annotations = (
        ('bit', 'Bit'),
        ('grayscale', 'Grayscale frame'),
        ('control', 'Control frame'),
        ('ignored', 'Ignored frame'),
        ('select', 'Select bit'),
        ('write-code', 'Write code'),
        ('fill', 'Fill bits'),
        ('function', 'Function bit'),
        ('bc', 'Global brightness (BC)'),
        ('mc', 'Maximum current (MC)'),
        ('dc', 'Dot correction (DC)'),
        ('channel', 'Channel value'),
        ('latch', 'Latch'),
        ('warning', 'Protocol warning'),
    )
    annotation_rows = (
        ('bits', 'Bits', (Ann.BIT,)),
        ('frames', 'Frames', (Ann.GRAYSCALE, Ann.CONTROL, Ann.IGNORED)),
        ('fields', 'Fields', (Ann.SELECT, Ann.WRITE_CODE, Ann.FILL, Ann.FUNCTION, Ann.BC, Ann.MC, Ann.DC,
                              Ann.CHANNEL)),
        ('latches', 'Latches and warnings', (Ann.LATCH, Ann.WARNING)),
    )

    def __init__(self):
        self.out_ann = None
        self.reset()

    def reset(self):
        self.bits = []        # (level, sample of its rising clock edge)
        self.latches = 0      # latches decoded so far
        self.latch_start = None  # sample of the rising latch edge while the latch is high
        self.latch_bits = 0   # bits shifted before that latch
        self.last_edge = [None, None, None]  # per Pin: sample of the line's last change
        self.start_busy = False   # the clock or the latch was high at the first sample
        self.first_change = None  # sample of the first change of any line
        self.last_change = None   # sample of the latest change of any line
        self.steps = []           # steps between changes, until the period is known
        self.period = None        # the sample period in samples (None: not yet known)
        self.pulses = []          # (line, start, end) of clock and latch pulses until then
        self.chain = None         # drivers in the chain, once whole frames have shown it
        self.held = None          # (bits, sample) of a whole first latch that may end a cut-off frame

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)

    def warn(self, ss, es, texts):
        self.put(ss, es, self.out_ann, [Ann.WARNING, texts])

    def field(self, section, first, count, cls, texts):
        '''A field of `count` bits from wire index `first` of a section.'''
        ss = section[first][1]
        es = section[first + count - 1][2]
        self.put(ss, es, self.out_ann, [cls, texts])

    def value(self, section, first, count):
        v = 0
        for i in range(first, first + count):
            v = (v << 1) | section[i][0]
        return v

    def decode_section(self, driver, section):
        '''One driver's 769 bits in wire order (index 0 = frame bit 768).'''
        d = 'D%d' % driver
        ss, es = section[0][1], section[-1][2]
        select = section[0][0]
        self.field(section, 0, 1, Ann.SELECT, ['Select %d' % select, 'S%d' % select])
        if select == 0:
            gs = [0] * 48
            for ch in range(47, -1, -1):
                first = 768 - (16 * ch + 15)
                gs[ch] = self.value(section, first, 16)
                led, colour = ch // 3, COLOURS[ch % 3]
                self.field(section, first, 16, Ann.CHANNEL,
                           ['%s LED %d %s: %d' % (d, led, colour, gs[ch]),
                            '%s %d%s %d' % (d, led, colour[0].upper(), gs[ch]), '%d' % gs[ch]])
            self.put(ss, es, self.out_ann, [Ann.GRAYSCALE, [
                '%s grayscale: %s' % (d, ','.join(str(v) for v in gs)), '%s grayscale' % d, 'GS']])
            return
        code = self.value(section, 1, 8)
        self.field(section, 1, 8, Ann.WRITE_CODE, ['Write code 0x%02x' % code, '0x%02x' % code])
        if code != WRITE_CODE:
            self.put(ss, es, self.out_ann, [Ann.IGNORED, [
                '%s ignored: write code 0x%02x' % (d, code), '%s ignored' % d, 'IGN']])
            return
        ones = sum(section[i][0] for i in range(9, 9 + 389))
        self.field(section, 9, 389, Ann.FILL, ['Fill: %d of 389 bits 1' % ones, 'Fill'])
        funcs = []
        for i, name in enumerate(FUNCTIONS):
            bit = section[398 + i][0]
            funcs.append('%s=%d' % (name, bit))
            self.field(section, 398 + i, 1, Ann.FUNCTION, ['%s %d' % (name, bit), '%s' % name[0]])
        bc = [0] * 3
        for i in range(2, -1, -1):
            first = 403 + 7 * (2 - i)
            bc[i] = self.value(section, first, 7)
            self.field(section, first, 7, Ann.BC, ['BC[%d] (%s) %d' % (i, COLOURS[i], bc[i]), '%d' % bc[i]])
        mc = [0] * 3
        for i in range(2, -1, -1):
            first = 424 + 3 * (2 - i)
            mc[i] = self.value(section, first, 3)
            self.field(section, first, 3, Ann.MC, ['MC[%d] (%s) %d' % (i, COLOURS[i], mc[i]), '%d' % mc[i]])
        dc = [0] * 48
        for ch in range(47, -1, -1):
            first = 433 + 7 * (47 - ch)
            dc[ch] = self.value(section, first, 7)
            self.field(section, first, 7, Ann.DC,
                       ['%s DC LED %d %s: %d' % (d, ch // 3, COLOURS[ch % 3], dc[ch]), '%d' % dc[ch]])
        self.put(ss, es, self.out_ann, [Ann.CONTROL, [
            '%s control: %s BC=%s MC=%s DC=%s' % (d, ' '.join(funcs), ','.join(str(v) for v in bc),
                                                  ','.join(str(v) for v in mc),
                                                  ','.join(str(v) for v in dc)),
            '%s control' % d, 'CTL']])

    def active_start(self, bits):
        '''The capture began while the link was at work: a line high at the
        start, or a change within a few bit times of it.'''
        if self.start_busy:
            return True
        spacings = sorted(bits[i + 1][1] - bits[i][1] for i in range(len(bits) - 1))
        if not spacings or self.first_change is None:
            return False
        return self.first_change < ACTIVE_START_BITS * spacings[len(spacings) // 2]

    def latch(self, s):
        bits = self.bits
        self.bits = []
        n = len(bits)
        first = self.latches == 0
        self.latches += 1
        if self.period is None:
            self.period = sample_period(self.steps)
            self.steps = []
            for line, ss, es in self.pulses:
                self.check_pulse(line, ss, es)
            self.pulses = []
        drivers = self.options['drivers'] or self.chain
        whole = n and n % FRAME_BITS == 0 and n // FRAME_BITS <= MAX_DRIVERS
        if first and self.active_start(bits):
            if drivers is None and whole:
                # A whole frame, or the end of a longer one cut off by the
                # start: the next whole frame tells.
                self.held = (bits, s)
                return
            if drivers is None or n < FRAME_BITS * drivers:
                self.cut_off(bits, s)
                return
        if drivers is None:
            # The first whole frame after any cut off by the start sets the
            # chain's length for the rest.
            if whole:
                self.chain = drivers = n // FRAME_BITS
            else:
                drivers = 1
        if self.held is not None:
            held, self.held = self.held, None
            if len(held[0]) == FRAME_BITS * drivers:
                self.decode_latch(held[0], held[1], drivers)
            else:
                self.cut_off(*held)
        self.decode_latch(bits, s, drivers)

    def cut_off(self, bits, s):
        '''The end of a frame whose start came before the capture did.'''
        if bits:
            self.warn(bits[0][1], s, ['The capture begins inside a frame: %d bits skipped' % len(bits),
                                      'Partial frame'])

    def decode_latch(self, bits, s, drivers):
        '''The bits shifted before the latch at sample s, for a chain of `drivers`.'''
        n = len(bits)
        expected = FRAME_BITS * drivers
        if n != expected:
            self.warn(bits[0][1] if bits else s, s,
                      ['%d bits at the latch, %d expected' % (n, expected), 'Bit count'])
        # Each bit lasts from its rising edge to the next one (the last to the latch).
        spans = [(bits[i][0], bits[i][1], bits[i + 1][1] if i + 1 < n else s) for i in range(n)]
        for level, ss, es in spans:
            self.put(ss, es, self.out_ann, [Ann.BIT, ['%d' % level]])
        for k in range(1, drivers + 1):
            end = n - FRAME_BITS * (k - 1)
            begin = end - FRAME_BITS
            if begin < 0:
                self.warn(s, s, ['D%d: no whole frame shifted in' % k, 'D%d incomplete' % k])
                continue
            self.decode_section(k, spans[begin:end])

    def check_pulse(self, line, ss, es):
        '''A pulse shorter than two sample periods is one sample: a glitch.'''
        if es - ss < 1.5 * self.period:
            name = 'SCLK' if line == Pin.SCLK else 'LATCH'
            self.warn(ss, es, ['%s glitch: a pulse of one sample' % name, 'Glitch'])

    def changed(self, s):
        '''Any line changed at sample s.'''
        if self.first_change is None:
            self.first_change = s
        if self.period is None and self.last_change is not None and len(self.steps) < PERIOD_STEPS:
            self.steps.append(s - self.last_change)
        self.last_change = s

    def edge(self, line, s, name):
        '''A change of a clock or latch line ends the pulse its last change began.'''
        last = self.last_edge[line]
        self.last_edge[line] = s
        if last is None:
            return
        if self.period is None:
            if len(self.pulses) < PERIOD_STEPS:
                self.pulses.append((line, last, s))
            return
        self.check_pulse(line, last, s)

    # The conditions decode() waits for, by their index in self.matched.
    ON_SCLK, ON_LATCH, ON_DATA = range(3)
    CONDITIONS = [{Pin.SCLK: 'e'}, {Pin.LATCH: 'e'}, {Pin.DATA: 'e'}]

    def decode(self):
        data, sclk, latch = self.wait()
        self.start_busy = sclk == 1 or latch == 1
        while True:
            prev_data, prev_sclk = data, sclk
            data, sclk, latch = self.wait(self.CONDITIONS)
            s = self.samplenum
            self.changed(s)
            # Changes in one sample are taken in the protocol's order: a rising
            # clock edge, then the data, then a falling clock edge, then the latch.
            if self.matched[self.ON_SCLK]:
                self.edge(Pin.SCLK, s, 'SCLK')
                if sclk == 1:
                    self.bits.append((prev_data, s))
            if self.matched[self.ON_DATA] and sclk == 0 and prev_sclk == 0 and self.bits:
                self.warn(s, s, ['Data changed while the clock was low (after %d bits)' % len(self.bits),
                                 'Data while clock low'])
            if self.matched[self.ON_LATCH]:
                self.edge(Pin.LATCH, s, 'LATCH')
                if latch == 1:
                    if sclk == 1:
                        self.warn(s, s, ['Latch while the clock was high', 'Latch with clock high'])
                    self.latch_start = s
                    n = len(self.bits)
                    self.latch(s)
                    self.latch_bits = n
                elif self.latch_start is not None:
                    self.put(self.latch_start, s, self.out_ann,
                             [Ann.LATCH, ['Latch (%d bits)' % self.latch_bits, 'Latch', 'L']])
                    self.latch_start = None
