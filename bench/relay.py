"""The minimal RtMidi relay that korval's JACK latency is compared with: every message
received on relay_in:in is sent on at once on relay:out. Runs until standard input ends."""
import sys

import rtmidi

midi_out = rtmidi.MidiOut(rtmidi.API_UNIX_JACK, name="relay")
midi_out.open_virtual_port("out")
midi_in = rtmidi.MidiIn(rtmidi.API_UNIX_JACK, name="relay_in")
midi_in.ignore_types(sysex=False, timing=False, active_sense=False)
midi_in.set_callback(lambda event, _: midi_out.send_message(event[0]))
midi_in.open_virtual_port("in")
print("ready", flush=True)
sys.stdin.read()
