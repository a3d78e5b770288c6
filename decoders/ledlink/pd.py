##
## Protocol decoder for the three-wire link to chained 48-channel
## constant-current LED drivers (libsigrokdecode decoder API 3).
##

import sigrokdecode as srd

FRAME_BITS = 769
WRITE_CODE = 0x96
COLOURS = ('red', 'green', 'blue')
FUNCTIONS = ('LSDVLT', 'ESPWM', 'RFRESH', 'TMGRST', 'DSPRPT')

# Annotation classes.
(A_BIT, A_GRAYSCALE, A_CONTROL, A_IGNORED, A_SELECT, A_WRITE_CODE, A_FILL,
 A_FUNCTION, A_BC, A_MC, A_DC, A_CHANNEL, A_LATCH, A_WARNING) = range(14)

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
        ('bits', 'Bits', (A_BIT,)),
        ('frames', 'Frames', (A_GRAYSCALE, A_CONTROL, A_IGNORED)),
        ('fields', 'Fields', (A_SELECT, A_WRITE_CODE, A_FILL, A_FUNCTION, A_BC, A_MC, A_DC,
                              A_CHANNEL)),
        ('latches', 'Latches and warnings', (A_LATCH, A_WARNING)),
    )

    def __init__(self):
        self.reset()

    def reset(self):
        self.bits = []        # (level, sample of its rising clock edge)
        self.latches = 0
        self.latch_start = None
        self.last_edge = [None, None, None]  # sample of each line's last change

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)

    def warn(self, ss, es, texts):
        self.put(ss, es, self.out_ann, [A_WARNING, texts])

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
        self.field(section, 0, 1, A_SELECT, ['Select %d' % select, 'S%d' % select])
        if select == 0:
            gs = [0] * 48
            for ch in range(47, -1, -1):
                first = 768 - (16 * ch + 15)
                gs[ch] = self.value(section, first, 16)
                led, colour = ch // 3, COLOURS[ch % 3]
                self.field(section, first, 16, A_CHANNEL,
                           ['%s LED %d %s: %d' % (d, led, colour, gs[ch]),
                            '%s %d%s %d' % (d, led, colour[0].upper(), gs[ch]), '%d' % gs[ch]])
            self.put(ss, es, self.out_ann, [A_GRAYSCALE, [
                '%s grayscale: %s' % (d, ','.join(str(v) for v in gs)), '%s grayscale' % d, 'GS']])
            return
        code = self.value(section, 1, 8)
        self.field(section, 1, 8, A_WRITE_CODE, ['Write code 0x%02x' % code, '0x%02x' % code])
        if code != WRITE_CODE:
            self.put(ss, es, self.out_ann, [A_IGNORED, [
                '%s ignored: write code 0x%02x' % (d, code), '%s ignored' % d, 'IGN']])
            return
        ones = sum(section[i][0] for i in range(9, 9 + 389))
        self.field(section, 9, 389, A_FILL, ['Fill: %d of 389 bits 1' % ones, 'Fill'])
        funcs = []
        for i, name in enumerate(FUNCTIONS):
            bit = section[398 + i][0]
            funcs.append('%s=%d' % (name, bit))
            self.field(section, 398 + i, 1, A_FUNCTION, ['%s %d' % (name, bit), '%s' % name[0]])
        bc = [0] * 3
        for i in range(2, -1, -1):
            first = 403 + 7 * (2 - i)
            bc[i] = self.value(section, first, 7)
            self.field(section, first, 7, A_BC, ['BC[%d] (%s) %d' % (i, COLOURS[i], bc[i]), '%d' % bc[i]])
        mc = [0] * 3
        for i in range(2, -1, -1):
            first = 424 + 3 * (2 - i)
            mc[i] = self.value(section, first, 3)
            self.field(section, first, 3, A_MC, ['MC[%d] (%s) %d' % (i, COLOURS[i], mc[i]), '%d' % mc[i]])
        dc = [0] * 48
        for ch in range(47, -1, -1):
            first = 433 + 7 * (47 - ch)
            dc[ch] = self.value(section, first, 7)
            self.field(section, first, 7, A_DC,
                       ['%s DC LED %d %s: %d' % (d, ch // 3, COLOURS[ch % 3], dc[ch]), '%d' % dc[ch]])
        self.put(ss, es, self.out_ann, [A_CONTROL, [
            '%s control: %s BC=%s MC=%s DC=%s' % (d, ' '.join(funcs), ','.join(str(v) for v in bc),
                                                  ','.join(str(v) for v in mc),
                                                  ','.join(str(v) for v in dc)),
            '%s control' % d, 'CTL']])

    def latch(self, s):
        bits = self.bits
        self.bits = []
        n = len(bits)
        drivers = self.options['drivers']
        if drivers == 0:
            drivers = n // FRAME_BITS if n and n % FRAME_BITS == 0 else 1
        expected = FRAME_BITS * drivers
        first = self.latches == 0
        self.latches += 1
        if first and n < expected:
            if n:
                self.warn(bits[0][1], s, ['The capture begins inside a frame: %d bits skipped' % n,
                                          'Partial frame'])
            self.latches = 0
            return
        if n != expected:
            self.warn(bits[0][1] if bits else s, s,
                      ['%d bits at the latch, %d expected' % (n, expected), 'Bit count'])
        # Each bit lasts from its rising edge to the next one (the last to the latch).
        spans = [(bits[i][0], bits[i][1], bits[i + 1][1] if i + 1 < n else s) for i in range(n)]
        for level, ss, es in spans:
            self.put(ss, es, self.out_ann, [A_BIT, ['%d' % level]])
        for k in range(1, drivers + 1):
            end = n - FRAME_BITS * (k - 1)
            begin = end - FRAME_BITS
            if begin < 0:
                self.warn(s, s, ['D%d: no whole frame shifted in' % k, 'D%d incomplete' % k])
                continue
            self.decode_section(k, spans[begin:end])

    def edge(self, line, s, name):
        '''A change of a clock or latch line: a pulse of one sample is a glitch.'''
        last = self.last_edge[line]
        if last is not None and s - last < 2:
            self.warn(last, s, ['%s glitch: a pulse of one sample' % name, 'Glitch'])
        self.last_edge[line] = s

    def decode(self):
        data, sclk, latch = self.wait()
        while True:
            prev_data, prev_sclk = data, sclk
            data, sclk, latch = self.wait([{1: 'e'}, {2: 'e'}, {0: 'e'}])
            s = self.samplenum
            # Changes in one sample are taken in the protocol's order: a rising
            # clock edge, then the data, then a falling clock edge, then the latch.
            if self.matched[0]:
                self.edge(1, s, 'SCLK')
                if sclk == 1:
                    self.bits.append((prev_data, s))
            if self.matched[2] and sclk == 0 and prev_sclk == 0 and self.bits:
                self.warn(s, s, ['Data changed while the clock was low (after %d bits)' % len(self.bits),
                                 'Data while clock low'])
            if self.matched[1]:
                self.edge(2, s, 'LATCH')
                if latch == 1:
                    if sclk == 1:
                        self.warn(s, s, ['Latch while the clock was high', 'Latch with clock high'])
                    self.latch_start = s
                    n = len(self.bits)
                    self.latch(s)
                    self.latch_bits = n
                elif self.latch_start is not None:
                    self.put(self.latch_start, s, self.out_ann,
                             [A_LATCH, ['Latch (%d bits)' % self.latch_bits, 'Latch', 'L']])
                    self.latch_start = None
