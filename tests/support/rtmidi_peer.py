"""What the RtMidi test peers (python3-rtmidi: tests/jack/peer.py, tests/sysex/sysex_peer.py)
share: ports NAME:out and NAME_in:in (RtMidi makes a client for each) on JACK or on the
ALSA sequencer, every byte received kept, a long SysEx cut into pieces RtMidi takes, and
the command lines from standard input.

python-rtmidi refuses pieces longer than 3 bytes that do not start with F0, and RtMidi's
JACK output ring takes 16384 bytes and 4096 pieces and crashes on a full port buffer or
overwrites without a word when JACK falls behind, so a long SysEx goes as its first 256
bytes, then 3-byte pieces with pauses between. On ALSA RtMidi (4.0) refuses a SysEx of
6,000 bytes as one event (it takes 5,000), and its encoder, as long as the longest
message sent (here 256 bytes), makes an event only when it is full: a piece that fills
it before its last byte is refused ("event parsing error") and the rest of the piece
lost. So on ALSA the pieces after the first 256 bytes are 2 bytes long, which fill it
exactly; RtMidi also sends an empty event for every piece that completes none.
"""
import sys
import threading
import time

import rtmidi


def sysex(length):
    """F0, length-2 data bytes (i % 128) and F7."""
    return [0xF0] + [i % 128 for i in range(length - 2)] + [0xF7]


class RtMidiPeer:
    """The peer of argv's NAME [jack|alsa]: "ready" once its ports are there.

    port_delay: seconds before each port opens, after its client; announce: "in at T" and
    "out at T" as each port opens (T: when, on the monotonic clock, in seconds);
    keep_times: each message's arrival kept too, in microseconds on the monotonic clock
    (JACK's), with its length.
    """

    def __init__(self, argv, port_delay=0.0, announce=False, keep_times=False):
        name = argv[1]
        self.alsa = len(argv) > 2 and argv[2] == "alsa"
        api = rtmidi.API_LINUX_ALSA if self.alsa else rtmidi.API_UNIX_JACK
        # The pieces after a long SysEx's first 256 bytes: as long as RtMidi takes them.
        self.step = 2 if self.alsa else 3
        self.received = bytearray()
        self.times = []
        self.arrived = threading.Condition()
        self._announce = announce
        self._keep_times = keep_times
        self.midi_in = rtmidi.MidiIn(api, name=name + "_in", queue_size_limit=1 << 20)
        self.midi_in.ignore_types(sysex=False, timing=False, active_sense=False)
        self.midi_in.set_callback(self._on_message)
        time.sleep(port_delay)
        self.open_port("in")
        self.midi_out = rtmidi.MidiOut(api, name=name)
        time.sleep(port_delay)
        self.open_port("out")
        print("ready", flush=True)

    def _on_message(self, event, _data):
        with self.arrived:
            self.received.extend(event[0])
            if self._keep_times:
                self.times.append((time.monotonic_ns() // 1000, len(event[0])))
            self.arrived.notify_all()

    def open_port(self, which):
        port = self.midi_in if which == "in" else self.midi_out
        port.open_virtual_port(which)
        if self._announce:
            print(which, "at", "%.6f" % time.clock_gettime(time.CLOCK_MONOTONIC), flush=True)

    def reopen(self, which):
        (self.midi_in if which == "in" else self.midi_out).close_port()
        self.open_port(which)

    def pieces(self, message):
        """A long SysEx as RtMidi takes it: its first 256 bytes, then pieces of step bytes."""
        return [message[:256]] + [message[i:i + self.step] for i in range(256, len(message), self.step)]

    def send_pieces(self, pieces, extra=None, every=0, after_last=False, pause_every=200, pause=0.006):
        """Sends each piece; the extra message after every `every` pieces (after the last
        one too with after_last); a pause after every pause_every pieces."""
        for number, piece in enumerate(pieces, 1):
            self.midi_out.send_message(piece)
            if every and number % every == 0 and (after_last or number < len(pieces)):
                self.midi_out.send_message(extra)
            if number % pause_every == 0:
                time.sleep(pause)

    def wait(self, want, limit, quiet_after=None):
        """Waits up to limit seconds until want bytes have arrived in all (with quiet_after,
        less once bytes have come and then stopped for that many seconds); prints
        "have COUNT"."""
        end = time.monotonic() + limit
        with self.arrived:
            have, quiet_since = len(self.received), time.monotonic()
            while len(self.received) < want and time.monotonic() < end:
                self.arrived.wait(min(end - time.monotonic(), 0.5))
                if len(self.received) != have:
                    have, quiet_since = len(self.received), time.monotonic()
                elif quiet_after is not None and have > 0 and time.monotonic() - quiet_since > quiet_after:
                    break
        print("have", len(self.received), flush=True)

    def print_received(self):
        with self.arrived:
            print("bytes", self.received.hex(" "), flush=True)

    def print_times(self):
        with self.arrived:
            print("times", " ".join(f"{t}:{n}" for t, n in self.times), flush=True)

    def commands(self):
        """The words of each command line up to "quit" or the end of standard input
        (blank lines passed over); then the ports close."""
        for line in sys.stdin:
            words = line.split()
            if not words:
                continue
            if words[0] == "quit":
                break
            yield words
        self.midi_in.close_port()
        self.midi_out.close_port()
