"""Sends COUNT note messages (note-on, then its note-off) on channel 1 at RATE messages a
second through flood:out, in batches of one millisecond. Waits for "go" on standard input
(after the connections are made), prints "sent N SECONDS" at the end."""
import sys
import time

import rtmidi

count, rate = int(sys.argv[1]), int(sys.argv[2])
midi_out = rtmidi.MidiOut(rtmidi.API_UNIX_JACK, name="flood")
midi_out.open_virtual_port("out")
print("ready", flush=True)
sys.stdin.readline()
per_batch = max(1, rate // 1000)
start = time.monotonic()
sent = 0
while sent < count:
    for _ in range(min(per_batch, count - sent)):
        note = 36 + (sent // 2) % 48
        midi_out.send_message([0x90, note, 100] if sent % 2 == 0 else [0x80, note, 64])
        sent += 1
    deadline = start + sent / rate
    pause = deadline - time.monotonic()
    if pause > 0:
        time.sleep(pause)
print("sent", sent, f"{time.monotonic() - start:.3f}", flush=True)
time.sleep(0.5)
