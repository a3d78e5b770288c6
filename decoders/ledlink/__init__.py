##
## Protocol decoder for the three-wire link to chained 48-channel
## constant-current LED drivers.
##

'''
The link shifts 769-bit frames into a chain of LED drivers: DATA is taken at
each rising edge of SCLK, and a high pulse on LATCH makes every driver act on
the last 769 bits it holds (driver 1, nearest the controller, holds the most
recent ones). The first bit of a driver's frame is the select bit: 0 for a
grayscale frame (48 channel values of 16 bits, channel 47 first), 1 for a
control frame (write code, 389 fill bits, five function bits, global
brightness, maximum current and dot correction). A control frame with another
write code is ignored by the driver.

The chain length is taken from the bits per latch (a multiple of 769) unless
the 'drivers' option sets it. Warnings: data changing while the clock is low
in mid-frame, a latch while the clock is high, a bit count other than 769 per
driver, and clock or latch pulses of a single sample.
'''

from .pd import Decoder
