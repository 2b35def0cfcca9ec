"""RtMidi peer (python3-rtmidi) for the live dumaro and tossin tests.

sysex_peer.py NAME [jack|alsa]
Opens ports NAME:out and NAME_in:in on JACK or on the ALSA sequencer, prints "ready",
then reads commands, one a line:
  sysex N SENSE   sends F0, N-2 data bytes (i % 128) and F7, with an active sense (FE)
                  before it and after every SENSE pieces
  wait N S        waits up to S seconds until N bytes have arrived; prints "have COUNT"
  received        prints "bytes" and every byte received, in hex, on one line
  times           prints "times" and, for each message received, its arrival in
                  microseconds on the JACK clock and its length, as TIME:LENGTH
  quit
RtMidi takes pieces longer than 3 bytes only when they start with F0, and its JACK
output rings hold 16384 bytes and 4096 pieces, which it overwrites without a word when
JACK falls behind; so a long SysEx goes as its first 256 bytes, then 3-byte pieces at
about 15 kB/s, which leaves room for JACK to stall for most of a second. On ALSA the
pieces after the first 256 bytes are 2 bytes long (see tests/jack/peer.py), with a pause
every 200 pieces.
"""
import sys
import threading
import time

import rtmidi

name = sys.argv[1]
received = bytearray()
times = []
arrived = threading.Condition()


def on_message(event, _data):
    with arrived:
        received.extend(event[0])
        times.append((time.monotonic_ns() // 1000, len(event[0])))
        arrived.notify_all()


alsa = len(sys.argv) > 2 and sys.argv[2] == "alsa"
api = rtmidi.API_LINUX_ALSA if alsa else rtmidi.API_UNIX_JACK
step, pause_every, pause = (2, 200, 0.006) if alsa else (3, 20, 0.004)
midi_in = rtmidi.MidiIn(api, name=name + "_in", queue_size_limit=1 << 20)
midi_in.ignore_types(sysex=False, timing=False, active_sense=False)
midi_in.set_callback(on_message)
midi_in.open_virtual_port("in")
midi_out = rtmidi.MidiOut(api, name=name)
midi_out.open_virtual_port("out")
print("ready", flush=True)

for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    if words[0] == "sysex":
        length, sense = int(words[1]), int(words[2])
        message = [0xF0] + [i % 128 for i in range(length - 2)] + [0xF7]
        pieces = [message[:256]] + [message[i:i + step] for i in range(256, len(message), step)]
        midi_out.send_message([0xFE])
        for number, piece in enumerate(pieces, 1):
            midi_out.send_message(piece)
            if sense and number % sense == 0:
                midi_out.send_message([0xFE])
            if number % pause_every == 0:
                time.sleep(pause)
        print("sent", flush=True)
    elif words[0] == "wait":
        want, limit = int(words[1]), float(words[2])
        end = time.monotonic() + limit
        with arrived:
            while len(received) < want and time.monotonic() < end:
                arrived.wait(end - time.monotonic())
        print("have", len(received), flush=True)
    elif words[0] == "received":
        with arrived:
            print("bytes", received.hex(" "), flush=True)
    elif words[0] == "times":
        with arrived:
            print("times", " ".join(f"{t}:{n}" for t, n in times), flush=True)
    elif words[0] == "quit":
        break

midi_in.close_port()
midi_out.close_port()
