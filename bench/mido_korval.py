"""What a user would write instead of korval: the same transforms with python3-mido,
reading and writing raw MIDI bytes. Usage: mido_korval.py IN OUT

mido's parser drops the data bytes of a message sent with running status (its status
byte left out, as senders do), where any MIDI receiver reuses the last status; so the
stream's running status is written out first, and the script does korval's whole job."""
import sys

import mido

BUMP = {4: 5, 6: 7}
REMAP = {(9, 35): 36, (9, 38): 40}
SPLIT_CHANNEL = 0
SPLIT = {n: 1 for n in range(0, 60)}
SPLIT.update({n: 2 for n in range(84, 128)})
TRANSPOSE = (2, -12)
FILTER_CHANNEL = 3
CENTRE, SPAN = 100, 6
CONTROLLERS = {(0, 7, 127): ("cc", 0, 7, 100), (0, 64, 127): ("start",)}
offsets = [((i * 7919) % (2 * SPAN + 1)) - SPAN for i in range(32)]
index = 0


def fold(note):
    while note > 127:
        note -= 12
    while note < 0:
        note += 12
    return note


def transform(msg):
    global index
    if not hasattr(msg, "channel"):
        return msg
    received = msg.channel
    msg = msg.copy(channel=BUMP.get(received, received))
    if msg.type in ("aftertouch", "polytouch", "pitchwheel") and received == FILTER_CHANNEL:
        return None
    if msg.type in ("note_on", "note_off"):
        note = REMAP.get((msg.channel, msg.note), msg.note)
        channel = SPLIT.get(note, SPLIT_CHANNEL) if msg.channel == SPLIT_CHANNEL else msg.channel
        if channel == TRANSPOSE[0]:
            note = fold(note + TRANSPOSE[1])
        velocity = msg.velocity
        if velocity:
            velocity = max(1, min(127, CENTRE + offsets[index]))
            if msg.type == "note_on":
                index = (index + 1) % 32
        return msg.copy(channel=channel, note=note, velocity=velocity)
    if msg.type == "control_change":
        target = CONTROLLERS.get((msg.channel, msg.control, msg.value))
        if target and target[0] == "cc":
            return msg.copy(channel=target[1], control=target[2], value=target[3])
        if target:
            return mido.Message("start")
    return msg


DATA_BYTES = {0x8: 2, 0x9: 2, 0xA: 2, 0xB: 2, 0xC: 1, 0xD: 1, 0xE: 2}


def with_status_bytes(data):
    """The stream with each channel message's status byte written out; system messages
    end running status, real-time bytes leave it as it was."""
    out = bytearray()
    status = count = 0
    for byte in data:
        if byte < 0x80 and status:
            if count == DATA_BYTES[status >> 4]:
                out.append(status)
                count = 0
            count += 1
        elif 0x80 <= byte < 0xF8:
            status = byte if byte < 0xF0 else 0
            count = 0
        out.append(byte)
    return out


def main():
    parser = mido.Parser()
    with open(sys.argv[1], "rb") as f:
        parser.feed(with_status_bytes(f.read()))
    with open(sys.argv[2], "wb") as out:
        for msg in parser:
            result = transform(msg)
            if result is not None:
                out.write(bytes(result.bytes()))


main()
