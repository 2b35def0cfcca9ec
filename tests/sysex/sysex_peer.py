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
A long SysEx goes as its first 256 bytes, then 3-byte pieces at about 15 kB/s, which
leaves room for JACK to stall for most of a second (RtMidi's JACK output rings hold
16384 bytes and 4096 pieces); on ALSA the pieces are 2 bytes long, with a pause every
200 pieces (see tests/support/rtmidi_peer.py).
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from rtmidi_peer import RtMidiPeer, sysex  # noqa: E402

peer = RtMidiPeer(sys.argv, keep_times=True)
pause_every, pause = (200, 0.006) if peer.alsa else (20, 0.004)

for words in peer.commands():
    if words[0] == "sysex":
        sense = int(words[2])
        peer.midi_out.send_message([0xFE])
        peer.send_pieces(peer.pieces(sysex(int(words[1]))), [0xFE], sense, after_last=True,
                         pause_every=pause_every, pause=pause)
        print("sent", flush=True)
    elif words[0] == "wait":
        peer.wait(int(words[1]), float(words[2]))
    elif words[0] == "received":
        peer.print_received()
    elif words[0] == "times":
        peer.print_times()
