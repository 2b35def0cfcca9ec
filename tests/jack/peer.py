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
A long SysEx goes as its first 256 bytes, then pieces of 3 bytes (2 on ALSA: see
tests/support/rtmidi_peer.py), with a pause every 200 pieces.
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from rtmidi_peer import RtMidiPeer, sysex  # noqa: E402

peer = RtMidiPeer(sys.argv, port_delay=float(os.environ.get("VAPI_PEER_PORT_DELAY", "0")), announce=True)

for words in peer.commands():
    if words[0] == "send":
        data = [int(w, 16) for w in words[1:]]
        if len(data) > 256:
            peer.send_pieces(peer.pieces(data))
        else:
            peer.midi_out.send_message(data)
        # Separate messages by a little time so they keep their order across ports.
        time.sleep(0.002)
    elif words[0] == "sysex":
        clock_every = int(words[2]) if len(words) > 2 else 0
        peer.send_pieces(peer.pieces(sysex(int(words[1]))), [0xF8], clock_every)
    elif words[0] == "wait":
        peer.wait(int(words[1]), float(words[2]), quiet_after=2)
    elif words[0] == "received":
        peer.print_received()
    elif words[0] == "reopen":
        peer.reopen(words[1])
