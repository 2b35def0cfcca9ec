"""The ALSA sequencer row of make bench, in the ALSA guest (scripts/alsa-vm/): the delay
from a sender's snd_seq_event_output_direct to a receiver's snd_seq_event_input
(bench/seq_stamp -p) through each processor in turn, alternated over rounds: a direct
subscription, the plain relay in C (bench/seq_relay), korval with every transform and
with a transposition alone, pellix's thru and midish (Debian's, a filter transposing by
+12). Each run has a first note of its own as soon as the wiring stands, NOTES steady
notes GAP_MS apart and a last note after 10 s of silence. The guest runs under software
emulation here: only the ratios to the relay in the same run count."""
import os
import statistics
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
GUEST = os.path.join(HERE, "..", "scripts", "alsa-vm", "run-in-vm.sh")
NOTES = 2000
GAP_MS = 2
SILENCE_MS = 10000

# name, what the table calls it, the command that starts it (none: a direct subscription),
# the client to wait for, the sender's and the receiver's address, the transposition the
# notes must come with.
PROCESSORS = (
    ("direct", "direct subscription (as aconnect makes it)", None, None, "direct", "direct", 0),
    ("relay", "plain relay in C on alsa-lib (bench/seq_relay)", "{bench}/seq_relay >/dev/null", "seq_relay",
     "seq_relay:0", "seq_relay:0", 12),
    ("korval", "korval, every transform (every_transform.KVF)", "env VAPI_DRIVER=alsa {bin}/korval every -t >/dev/null",
     "korval", "korval:0", "korval:1", 0),
    ("korval_tr", "korval, TR +12 alone", "env VAPI_DRIVER=alsa {bin}/korval tr12 -t >/dev/null", "korval", "korval:0",
     "korval:1", 12),
    ("pellix", "pellix -r (its thru)", "env VAPI_DRIVER=alsa {bin}/pellix -r >/dev/null", "pellix", "pellix:0",
     "pellix:1", 0),
    ("midish", "midish (Debian), a filter transposing by +12", "midish -b >/dev/null", "midish", "midish:0",
     "midish:0", 12),
)

# Filter commands for midish: its one device a port of its own ("nil": wired by others),
# channel 9 in and out, transposed by 12; then idle, the mode that runs the filter.
MIDISH_SCRIPT = r"dnew 0 nil rw\nfnew thru\nfmap {any {0 8}} {any {0 8}}\nftransp {any {0 8}} 12\ni\n"

GUEST_SCRIPT = r"""
export XDG_RUNTIME_DIR=/run/tmp
cd {work}
client_up() {{ for i in $(seq 200); do aconnect -l | grep -q "^client [0-9]*: '$1" && return 0; sleep 0.05; done; return 1; }}
# ROUND NAME COMMAND CLIENT TO FROM: one run; the processor reads its keys (midish its
# script) from a pipe of its own that stays open, and ends on SIGTERM.
one() {{
    p=
    if [ -n "$3" ]; then
        keys=/run/tmp/keys.$1.$2; mkfifo $keys; exec 3<>$keys
        [ "$2" = midish ] && printf '{midish}' >&3
        sh -c "exec $3" <&3 2>/run/tmp/err.$1.$2 & p=$!
        client_up "$4" || echo "$1 $2 failed: no client $4 ($(tail -c 300 /run/tmp/err.$1.$2))"
        sleep 0.3
    fi
    {stamp} -p {silence} {notes} {gap} $5 $6 | sed "s/^/$1 $2 /"
    if [ -n "$p" ]; then kill $p; wait $p; exec 3>&-; rm -f $keys
        grep -i "lost\|overrun\|cut" /run/tmp/err.$1.$2 | head -3 | sed "s/^/$1 $2 said /"; fi
}}
{runs}
"""


def guest_script(bin_dir, work, rounds):
    """The runs, the processors' order turned by one each round, so that none always
    follows the same one."""
    bench = os.path.join(bin_dir, "..", "bench")
    runs = []
    for r in range(rounds):
        turned = PROCESSORS[r % len(PROCESSORS):] + PROCESSORS[:r % len(PROCESSORS)]
        for name, _, command, client, to, source, _ in turned:
            start = command.format(bench=bench, bin=bin_dir) if command else ""
            runs.append(f"one {r} {name} '{start}' '{client or ''}' '{to}' '{source}'")
    return GUEST_SCRIPT.format(work=work, stamp=os.path.join(bench, "seq_stamp"), silence=SILENCE_MS, notes=NOTES,
                               gap=GAP_MS, midish=MIDISH_SCRIPT, runs="\n".join(runs))


def parse(out):
    """{name: [(sent, received, p50, max, p99, first, after_silence, shift)]}, {name: [texts]}."""
    runs, notes = {}, {}
    for line in out.split("\n"):
        words = line.split()
        if len(words) >= 22 and words[3] == "sent":
            figures = tuple(int(words[i]) for i in (4, 6, 9, 11, 13, 16, 18, 21))
            runs.setdefault(words[1], []).append(figures)
        elif len(words) > 2 and words[2] in ("said", "failed:"):
            notes.setdefault(words[1], []).append(" ".join(words[2:]))
    return runs, notes


def ms_range(values):
    if any(v < 0 for v in values):
        return f"{sum(1 for v in values if v < 0)} lost"
    return f"{min(values) / 1000:.1f}-{max(values) / 1000:.1f} ms"


def summary(figures):
    """p50 and p99: medians over the rounds; max: the worst of all."""
    return (statistics.median(f[2] for f in figures), statistics.median(f[4] for f in figures),
            max(f[3] for f in figures))


def rows_of(runs, notes, rounds):
    rows = []
    relay = summary(runs["relay"]) if runs.get("relay") else None
    for name, what, _, _, _, _, shift in PROCESSORS:
        figures = runs.get(name)
        label = f"ALSA guest (emulated): {what}, {NOTES:,} notes x {rounds} rounds"
        if not figures:
            rows.append((label, "failed: " + "; ".join(notes.get(name, ["no figures"]))[:300], "", "", False))
            continue
        p50, p99, most = summary(figures)
        sent = sum(f[0] for f in figures)
        lost = sent - sum(f[1] for f in figures)
        wrong = sum(1 for f in figures if f[7] != shift)
        ours = (f"p50 {p50:.0f} us, p99 {p99:.0f} us, max {most:,} us; first note {ms_range([f[5] for f in figures])}, "
                f"after {SILENCE_MS / 1000:.0f} s of silence {ms_range([f[6] for f in figures])}" +
                (f"; {lost} of {sent:,} lost" if lost else "") +
                (f"; NOT transposed by {shift} in {wrong} runs" if wrong else "") +
                (f"; said: {notes[name][0]}" if notes.get(name) else ""))
        ratio = f"to the relay: p50 {p50 / relay[0]:.2f}x, p99 {p99 / relay[1]:.2f}x" if relay and name != "relay" else ""
        ours_program = name in ("korval", "korval_tr", "pellix")
        rows.append((label, ours, ratio, "none lost; only the ratios count" if ours_program else "peer",
                     lost == 0 and not wrong if ours_program else "shown"))
    return rows


def measure(bin_dir, work, rounds):
    label = "ALSA sequencer in the guest"
    if not os.path.exists("/usr/bin/midish"):
        return [(label, "skipped: midish (Debian package midish) is not installed", "", "", "skipped")]
    with open(os.path.join(work, "tr12.KVF"), "w") as f:
        f.write("TR:CHAN09->12\n")  # the stamp's notes are on channel 9
    script = guest_script(bin_dir, work, rounds)
    seconds = rounds * len(PROCESSORS) * (SILENCE_MS / 1000 + NOTES * GAP_MS / 1000 + 5) + 120
    run = subprocess.run([GUEST, "-t", str(int(seconds)), script], capture_output=True, text=True,
                         timeout=seconds + 300)
    runs, notes = parse(run.stdout)
    if not runs:
        return [(label, f"failed: {run.stderr.strip()[-300:]}", "", "", False)]
    return rows_of(runs, notes, rounds)
