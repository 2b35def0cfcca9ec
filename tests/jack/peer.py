"""MIDI peer built on RtMidi (python3-rtmidi), for the driver's live tests.

peer.py NAME [jack|alsa]
Opens ports NAME:out and NAME_in:in (RtMidi makes a client for each) on JACK or on the
ALSA sequencer, each VAPI_PEER_PORT_DELAY seconds (default 0) after its client, prints
"in at T" and "out at T" (T: when the port was there, on the monotonic clock, in
seconds), then "ready", and then reads commands, one per line, from standard input:
  send HEX...       sends one message (for a SysEx longer than 256 bytes, see below)
  sysex N [CLOCK]   sends F0, N-2 data bytes (i % 128) and F7, in pieces (below);
                    with CLOCK, an F8 after every CLOCK pieces
  wait N S          waits up to S seconds until N bytes have arrived in all (less
                    once bytes have come and then stopped for 2 seconds)
  received          prints "bytes" and every byte received so far, in hex, on one line
  reopen in|out     closes that port and opens it again, then prints "in at T" or
                    "out at T" as at the start
  quit
python-rtmidi refuses pieces longer than 3 bytes that do not start with F0, and
RtMidi's JACK output ring takes 16384 bytes and crashes on a full port buffer, so a long
SysEx goes as its first 256 bytes, then 3-byte pieces, with a pause every 200 pieces.
On ALSA RtMidi (4.0) refuses a SysEx of 6,000 bytes as one event (it takes 5,000), and
its encoder, as long as the longest message sent (here 256 bytes), makes an event only
when it is full: a piece that fills it before its last byte is refused ("event parsing
error") and the rest of the piece lost. So on ALSA the pieces after the first 256 bytes
are 2 bytes long, which fill it exactly; RtMidi also sends an empty event for every
piece that completes none.
"""
import os
import sys
import threading
import time

import rtmidi

name = sys.argv[1]
api = rtmidi.API_LINUX_ALSA if len(sys.argv) > 2 and sys.argv[2] == "alsa" else rtmidi.API_UNIX_JACK
received = bytearray()
arrived = threading.Condition()


def on_message(event, _data):
    with arrived:
        received.extend(event[0])
        arrived.notify_all()


port_delay = float(os.environ.get("VAPI_PEER_PORT_DELAY", "0"))


def open_port(which):
    port = midi_in if which == "in" else midi_out
    port.open_virtual_port(which)
    print(which, "at", "%.6f" % time.clock_gettime(time.CLOCK_MONOTONIC), flush=True)


midi_in = rtmidi.MidiIn(api, name=name + "_in", queue_size_limit=1 << 20)
midi_in.ignore_types(sysex=False, timing=False, active_sense=False)
midi_in.set_callback(on_message)
time.sleep(port_delay)
open_port("in")
midi_out = rtmidi.MidiOut(api, name=name)
time.sleep(port_delay)
open_port("out")
print("ready", flush=True)


STEP = 2 if api == rtmidi.API_LINUX_ALSA else 3


def send_pieces(message, clock_every=0):
    pieces = [message[:256]] + [message[i:i + STEP] for i in range(256, len(message), STEP)]
    for number, piece in enumerate(pieces, 1):
        midi_out.send_message(piece)
        if clock_every and number % clock_every == 0 and number < len(pieces):
            midi_out.send_message([0xF8])
        if number % 200 == 0:
            time.sleep(0.006)


for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    if words[0] == "send":
        data = [int(w, 16) for w in words[1:]]
        if len(data) > 256:
            send_pieces(data)
        else:
            midi_out.send_message(data)
        # Separate messages by a little time so they keep their order across ports.
        time.sleep(0.002)
    elif words[0] == "sysex":
        length = int(words[1])
        clock_every = int(words[2]) if len(words) > 2 else 0
        send_pieces([0xF0] + [i % 128 for i in range(length - 2)] + [0xF7], clock_every)
    elif words[0] == "wait":
        want, limit = int(words[1]), float(words[2])
        end = time.monotonic() + limit
        with arrived:
            # Gives up early once bytes have come and then stopped for 2 s.
            have, quiet_since = len(received), time.monotonic()
            while len(received) < want and time.monotonic() < end:
                arrived.wait(min(end - time.monotonic(), 0.5))
                if len(received) != have:
                    have, quiet_since = len(received), time.monotonic()
                elif have > 0 and time.monotonic() - quiet_since > 2:
                    break
        print("have", len(received), flush=True)
    elif words[0] == "received":
        with arrived:
            print("bytes", received.hex(" "), flush=True)
    elif words[0] == "reopen":
        (midi_in if words[1] == "in" else midi_out).close_port()
        open_port(words[1])
    elif words[0] == "quit":
        break

midi_in.close_port()
midi_out.close_port()
