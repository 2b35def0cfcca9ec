"""Deterministic MIDI byte streams for the benchmarks."""
import random


def mixed_channel_stream(size, seed=1):
    """Channel messages of every type with running status, some clock: `size` bytes."""
    rnd = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        kind = rnd.random()
        ch = rnd.randrange(16)
        if kind < 0.5:
            out.append(0x90 | ch)
            for _ in range(rnd.randrange(1, 8)):  # running status
                out += bytes([rnd.randrange(128), rnd.randrange(128)])
        elif kind < 0.7:
            out += bytes([0xB0 | ch, rnd.randrange(128), rnd.randrange(128)])
        elif kind < 0.8:
            out += bytes([0xE0 | ch, rnd.randrange(128), rnd.randrange(128)])
        elif kind < 0.85:
            out += bytes([0xC0 | ch, rnd.randrange(128)])
        elif kind < 0.9:
            out += bytes([0xD0 | ch, rnd.randrange(128)])
        elif kind < 0.95:
            out += bytes([0xA0 | ch, rnd.randrange(128), rnd.randrange(128)])
        else:
            out.append(0xF8)
    return bytes(out[:size])


def monitor_stream(size, seed=2):
    """What a monitor sees: channel messages, clock, active sense and SysEx dumps."""
    rnd = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        kind = rnd.random()
        if kind < 0.1:
            out += bytes([0xF0, 0x43]) + bytes(rnd.randrange(128) for _ in range(rnd.randrange(10, 300))) + b"\xf7"
        elif kind < 0.2:
            out.append(rnd.choice([0xF8, 0xFE]))
        else:
            out += mixed_channel_stream(rnd.randrange(3, 40), seed=rnd.randrange(1 << 30))
    return bytes(out[:size])


def sysex_dump(size):
    """One SysEx message of `size` bytes, F0 ... F7."""
    body = bytes((i * 7) & 0x7F for i in range(size - 2))
    return b"\xf0" + body + b"\xf7"
