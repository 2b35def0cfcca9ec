#!/usr/bin/python3
"""make bench: the programs measured against their peers and the goals, as one table.

Every figure is a median over BENCH_REPEAT runs (default 5); every comparison with a
peer is a ratio measured in the same run. Usage: run.py BIN_DIR"""
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from datetime import datetime, timezone

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import streams  # noqa: E402
from jack_bench import cpu_seconds  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bin")
REPEAT = int(os.environ.get("BENCH_REPEAT", "5"))
WORK = tempfile.mkdtemp(prefix="vapi-bench-")
# The file-to-file speeds are the programs', not the disk's: their streams live in memory
# where the machine has a tmpfs (a disk busy with others' builds made even cat slower
# than korval).
RAM = tempfile.mkdtemp(prefix="vapi-bench-", dir="/dev/shm") if os.path.isdir("/dev/shm") else WORK
MIB = 1024 * 1024
rows = []  # (what, ours, peer, goal, verdict)
peak_kib = {}


def note_memory(program, kib):
    peak_kib[program] = max(peak_kib.get(program, 0), kib)


def run(cmd, env=None, stdin=subprocess.DEVNULL, program=None):
    """Runs cmd; returns (wall seconds, cpu seconds). GNU time reports the peak resident
    size: the rusage of a child forked from this (large) Python process would count
    Python's pages as the child's."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    report = path("time.out")
    start = time.perf_counter()
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report] + cmd, env=full_env, stdin=stdin,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, _, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    if program:
        with open(report) as f:
            note_memory(program, int(f.read().split()[-1]))
    return wall, usage.ru_utime + usage.ru_stime


def median_wall(cmd, **kw):
    return statistics.median(run(cmd, **kw)[0] for _ in range(REPEAT))


def path(name, folder=None):
    return os.path.join(folder or WORK, name)


def write(name, data, folder=None):
    with open(path(name, folder), "wb") as f:
        f.write(data)
    return path(name, folder)


def raw(in_path, out_path="/dev/null", extra=""):
    return {"VAPI_DRIVER": f"raw:in1={in_path},out1={out_path}" + (f",{extra}" if extra else "")}


def add(what, ours, peer, goal, ok):
    rows.append((what, ours, peer, goal, "met" if ok is True else ("NOT met" if ok is False else ok)))


def alternated(commands, **kw):
    """{name: median wall seconds} of the commands run in turn, REPEAT rounds, so that a
    noisy moment of the machine falls on each alike."""
    walls = {name: [] for name in commands}
    for _ in range(REPEAT):
        for name, (cmd, extra) in commands.items():
            walls[name].append(run(cmd, **dict(kw, **extra))[0])
    return {name: statistics.median(times) for name, times in walls.items()}


def korval_speed():
    """korval file to file beside the least a program must do for it: a plain C loop that
    transposes the same stream (bench/transpose_loop), and cat; and what a user would write
    in Python with mido, on a smaller stream (it is some hundred times slower)."""
    stream = write("mixed.raw", streams.mixed_channel_stream(64 * MIB), RAM)
    shutil.copy(os.path.join(HERE, "every_transform.KVF"), path("every.KVF"))
    write("tr12.KVF", b"TR:CHAN01->12\n")
    out = path("out.raw", RAM)
    walls = alternated({
        "every": ([f"{BIN}/korval", path("every"), "-a"], {"env": raw(stream, out), "program": "korval"}),
        "tr": ([f"{BIN}/korval", path("tr12")], {"env": raw(stream, out), "program": "korval"}),
        "loop": ([os.path.join(BIN, "..", "bench", "transpose_loop"), stream, out], {}),
        "cat": (["sh", "-c", f"cat {stream} > {out}"], {}),
    })
    os.remove(stream)
    os.remove(out)
    small = write("mixed1.raw", streams.mixed_channel_stream(MIB))
    mido = median_wall(["/usr/bin/python3", os.path.join(HERE, "mido_korval.py"), small, path("mido.raw")])
    speed = {name: 64 / wall for name, wall in walls.items()}
    add("korval raw file to file, 64 MiB in memory (tmpfs), every transform",
        f"{speed['every']:.1f} MiB/s; TR +12 alone {speed['tr']:.1f} MiB/s",
        f"plain C transposing loop {speed['loop']:.0f} MiB/s (korval TR +12 at {speed['tr'] / speed['loop']:.2f} of it, "
        f"every transform at {speed['every'] / speed['loop']:.2f}); cat {speed['cat']:.0f} MiB/s; "
        f"mido (1 MiB) {1 / mido:.2f} MiB/s ({speed['every'] * mido:.0f}x slower)",
        ">= 50 MB/s (47.7 MiB/s)", speed["every"] * MIB >= 50e6)
    small = write("mixed4.raw", streams.mixed_channel_stream(4 * MIB))
    out = path("out.raw")
    trace = median_wall([f"{BIN}/korval", path("every"), "-ad"], env=raw(small, out), program="korval")
    plain = median_wall([f"{BIN}/korval", path("every"), "-a"], env=raw(small, out))
    add("korval -d trace to a file, 4 MiB", f"{4 / trace:.1f} MiB/s", f"trace off {4 / plain:.1f} MiB/s",
        "in the table", "shown")


def pellix_speed():
    stream = write("monitor.raw", streams.monitor_stream(16 * MIB))
    log = path("pellix.log")
    raw_time = median_wall([f"{BIN}/pellix", log, "-r"], env=raw(stream), program="pellix")
    hexdump = median_wall(["sh", "-c", f"hexdump -C {stream} > /dev/null"])
    decoded = median_wall([f"{BIN}/pellix", log], env=raw(stream), program="pellix")
    add("pellix raw dump, 16 MiB, to /dev/null and a log", f"{raw_time:.2f} s",
        f"hexdump -C {hexdump:.2f} s (ratio {raw_time / hexdump:.2f})", "<= 1.5 x hexdump -C",
        raw_time <= 1.5 * hexdump)
    add("pellix decoded, 16 MiB, to /dev/null and a log", f"{16 / decoded:.1f} MiB/s", "", "in the table", "shown")


def peak_of(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def idle_cost():
    """Each program waiting 10 s with nothing arriving, all four side by side."""
    seconds = 10
    fifo = path("idle.pipe")
    os.mkfifo(fifo)
    holder = os.open(fifo, os.O_RDWR)  # a writer that never writes
    dump = write("idle.SYX", streams.sysex_dump(300))
    procs = {}
    env = dict(os.environ, VAPI_DRIVER=f"raw:in1={fifo},out1=/dev/null")
    for name, args in (("korval", ["-3"]), ("pellix", []), ("dumaro", [path("idle_capture")]),
                       ("tossin", [path("idle"), "10000"])):
        procs[name] = subprocess.Popen([f"{BIN}/{name}"] + args, env=env, stdin=subprocess.PIPE,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)  # past start-up
    before = {name: cpu_seconds(proc.pid) for name, proc in procs.items()}
    time.sleep(seconds)
    results = {}
    for name, proc in procs.items():
        results[name] = (cpu_seconds(proc.pid) - before[name]) / seconds * 100
        note_memory(name, peak_of(proc.pid))
        proc.terminate()
        proc.wait()
    os.close(holder)
    os.remove(dump)
    for name, percent in results.items():
        add(f"{name} idle for {seconds} s", f"{percent:.2f} % of a core", "a spinning loop: 100 %", "< 1 %",
            percent < 1.0)


def packet_starts(arrivals, first, size):
    """The arrival time of each packet's first byte (offsets first, first + size, ...) among
    reads of (microseconds, bytes); a read may hold several packets or part of one."""
    starts = []
    offset = 0
    for us, count in arrivals:
        while first + len(starts) * size < offset + count:
            starts.append(us)
        offset += count
    return starts


def received_gaps(reader):
    """The pauses before each 128-byte packet (the first after a lone F0) where a reader
    (bench/arrival_stamp) saw them arrive, in ms."""
    arrivals = [tuple(int(v) for v in line.split()) for line in reader.communicate()[0].split("\n") if line]
    starts = packet_starts(arrivals, 1, 128)
    return [(b - a) / 1000 for a, b in zip([arrivals[0][0]] + starts, starts)]


def stamped_pipe(name):
    """A named pipe and its reader, started before its writer."""
    fifo = path(name)
    os.mkfifo(fifo)
    reader = subprocess.Popen([os.path.join(BIN, "..", "bench", "arrival_stamp"), fifo], stdout=subprocess.PIPE,
                              text=True)
    return fifo, reader


def pauses(gaps, delay):
    """(total s, within 0.5 ms of the delay, the furthest off in ms)."""
    off = [abs(g - delay) for g in gaps]
    return sum(gaps) / 1000, sum(1 for d in off if d <= 0.5), max(off)


def tossin_pacing():
    """tossin as a user runs it (no log=), its packets timed where they arrive: a named
    pipe read by bench/arrival_stamp. Beside it, at the same time, the same number of bare
    sleeps to absolute deadlines (bench/sleep_probe), each followed by a packet into a
    pipe of its own timed the same way: what this machine gives any paced sender at that
    moment, its receiver's wake-ups included."""
    dump = write("pace.SYX", streams.sysex_dump(128000))
    for delay in (10, 50):
        fifo, reader = stamped_pipe(f"pace{delay}.pipe")
        probe_fifo, probe_reader = stamped_pipe(f"probe{delay}.pipe")
        probe = subprocess.Popen([os.path.join(BIN, "..", "bench", "sleep_probe"), "1000", str(delay), probe_fifo],
                                 stdout=subprocess.PIPE, text=True)
        run([f"{BIN}/tossin", path("pace"), str(delay)], env={"VAPI_DRIVER": f"raw:out1={fifo}"}, program="tossin")
        gaps = received_gaps(reader)
        bare = received_gaps(probe_reader)
        woken = re.search(r"late max ([0-9.]+)", probe.communicate()[0])[1]
        os.remove(fifo)
        os.remove(probe_fifo)
        total, within, worst = pauses(gaps, delay)
        _, bare_within, bare_worst = pauses(bare, delay)
        ideal = len(gaps) * delay / 1000
        met = abs(total - ideal) <= 0.01 * ideal and worst <= 0.5
        add(f"tossin 128,000 bytes at {delay} ms (no log=; timed at the receiving pipe)",
            f"{total:.3f} s; pauses {min(gaps):.3f}-{max(gaps):.3f} ms, {within} of {len(gaps)} within 0.5 ms of {delay}, "
            f"worst {worst:.3f} ms off",
            f"ideal {ideal:.3f} s ({len(gaps)} packets); bare sleeps at the same time, timed so: {bare_within} of "
            f"{len(bare)} within 0.5 ms, worst {bare_worst:.3f} ms off (woken up to {woken} ms late)",
            "total within 1 %, each pause within 0.5 ms",
            True if met else ("NOT met; bare sleeps neither" if bare_worst > 0.5 else False))
    os.remove(dump)


def memory():
    for program in ("korval", "pellix", "dumaro", "tossin"):
        kib = peak_kib.get(program)
        if kib:
            add(f"{program} peak resident size", f"{kib / 1024:.1f} MiB", "JACK's shared segments not counted",
                "< 8 MB", kib * 1024 < 8e6)


def measure_all():
    for step in (korval_speed, pellix_speed, idle_cost, tossin_pacing):
        try:
            step()
        except Exception as error:  # a broken row must not hide the others
            add(step.__name__, f"failed: {error}", "", "", False)
    try:
        import jack_bench
        for row in jack_bench.measure(BIN, WORK, REPEAT, note_memory):
            add(*row)
    except Exception as error:
        add("JACK measurements", f"failed: {error}", "", "", False)
    try:
        import net_bench
        for row in net_bench.measure(BIN, WORK):
            add(*row)
    except Exception as error:
        add("network measurements", f"failed: {error}", "", "", False)
    try:
        import alsa_bench
        for row in alsa_bench.measure(BIN, WORK, REPEAT):
            add(*row)
    except Exception as error:
        add("ALSA sequencer measurements", f"failed: {error}", "", "", False)
    memory()


def main():
    started = time.time()
    # Ended by a signal, the bench still stops its servers and loops on the way out
    # (their finally blocks) and leaves no stream files behind.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    try:
        measure_all()
    finally:
        shutil.rmtree(WORK, ignore_errors=True)
        shutil.rmtree(RAM, ignore_errors=True)
    print(f"Benchmarks, {datetime.now(timezone.utc):%Y-%m-%d %H:%M} UTC, {os.cpu_count()} cores, "
          f"medians of {REPEAT} runs, {time.time() - started:.0f} s")
    widths = [max(len(str(r[i])) for r in rows + [("what", "ours", "peer", "goal", "verdict")]) for i in range(5)]
    header = ("what", "ours", "peer", "goal", "verdict")
    for row in [header, tuple("-" * w for w in widths)] + rows:
        print(" | ".join(str(c).ljust(w) for c, w in zip(row, widths)))


main()
