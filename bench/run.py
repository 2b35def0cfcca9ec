#!/usr/bin/python3
"""make bench: the programs measured against their peers and the goals, as one table.

Every figure is a median over BENCH_REPEAT runs (default 5); every comparison with a
peer is a ratio measured in the same run. Usage: run.py BIN_DIR"""
import os
import re
import shutil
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


def path(name):
    return os.path.join(WORK, name)


def write(name, data):
    with open(path(name), "wb") as f:
        f.write(data)
    return path(name)


def raw(in_path, out_path="/dev/null", extra=""):
    return {"VAPI_DRIVER": f"raw:in1={in_path},out1={out_path}" + (f",{extra}" if extra else "")}


def add(what, ours, peer, goal, ok):
    rows.append((what, ours, peer, goal, "met" if ok is True else ("NOT met" if ok is False else ok)))


def korval_speed():
    stream = write("mixed.raw", streams.mixed_channel_stream(64 * MIB))
    shutil.copy(os.path.join(HERE, "every_transform.KVF"), path("every.KVF"))
    korval = [f"{BIN}/korval", path("every"), "-a"]
    ours = median_wall(korval, env=raw(stream, path("out.raw")), program="korval")
    cat = median_wall(["sh", "-c", f"cat {stream} > {path('cat.raw')}"])
    small = write("mixed4.raw", streams.mixed_channel_stream(4 * MIB))
    mido = median_wall(["/usr/bin/python3", os.path.join(HERE, "mido_korval.py"), small, path("mido.raw")])
    speed = 64 / ours
    add("korval raw file to file, 64 MiB, every transform", f"{speed:.1f} MiB/s",
        f"cat {64 / cat:.0f} MiB/s; mido {4 / mido:.2f} MiB/s ({speed / (4 / mido):.0f}x slower)",
        ">= 50 MB/s (47.7 MiB/s)", speed * MIB >= 50e6)
    trace = median_wall([f"{BIN}/korval", path("every"), "-ad"], env=raw(small, path("out.raw")), program="korval")
    plain = median_wall(korval, env=raw(small, path("out.raw")))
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


def tossin_pacing():
    dump = write("pace.SYX", streams.sysex_dump(128000))
    for delay in (10, 50):
        log = path(f"pace{delay}.log")
        if os.path.exists(log):
            os.remove(log)
        # Beside it, the same number of bare sleeps to absolute deadlines: how late this
        # machine wakes a program at that moment, whoever the program is.
        probe = subprocess.Popen([os.path.join(BIN, "..", "bench", "sleep_probe"), "1000", str(delay)],
                                 stdout=subprocess.PIPE, text=True)
        run([f"{BIN}/tossin", path("pace"), str(delay)],
            env={"VAPI_DRIVER": f"raw:out1=/dev/null,log={log}"}, program="tossin")
        machine = probe.communicate()[0].split()
        times = []
        with open(log) as f:
            for line in f:
                m = re.match(r"(\d+) v1_putw 0 0x", line)
                if m:
                    times.append(int(m.group(1)))
        # Packet starts: the F0 goes alone, then 128-byte packets.
        starts = [times[1 + i] for i in range(0, len(times) - 1, 128)]
        gaps = [(b - a) / 1000 for a, b in zip(starts, starts[1:])]
        gaps = [(starts[0] - times[0]) / 1000] + gaps
        packets = len(starts)
        total = (times[-1] - times[0]) / 1e6
        ideal = packets * delay / 1000
        worst = max(abs(g - delay) for g in gaps)
        off = sorted(abs(g - delay) for g in gaps)
        p99 = off[int(0.99 * (len(off) - 1))]
        within = sum(1 for d in off if d <= 0.5)
        add(f"tossin 128,000 bytes at {delay} ms",
            f"{total:.3f} s; pauses {min(gaps):.3f}-{max(gaps):.3f} ms, 99 % within {p99:.3f} ms of {delay}, "
            f"{within} of {len(off)} within 0.5 ms",
            f"ideal {ideal:.3f} s ({packets} packets); bare sleeps at the same time: late up to {machine[2]} ms, "
            f"{machine[6]} of 1000 within 0.5 ms", "total within 1 %, each pause within 0.5 ms",
            abs(total - ideal) <= 0.01 * ideal and worst <= 0.5)


def memory():
    for program in ("korval", "pellix", "dumaro", "tossin"):
        kib = peak_kib.get(program)
        if kib:
            add(f"{program} peak resident size", f"{kib / 1024:.1f} MiB", "JACK's shared segments not counted",
                "< 8 MB", kib * 1024 < 8e6)


def main():
    started = time.time()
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
    memory()
    shutil.rmtree(WORK, ignore_errors=True)
    print(f"Benchmarks, {datetime.now(timezone.utc):%Y-%m-%d %H:%M} UTC, {os.cpu_count()} cores, "
          f"medians of {REPEAT} runs, {time.time() - started:.0f} s")
    widths = [max(len(str(r[i])) for r in rows + [("what", "ours", "peer", "goal", "verdict")]) for i in range(5)]
    header = ("what", "ours", "peer", "goal", "verdict")
    for row in [header, tuple("-" * w for w in widths)] + rows:
        print(" | ".join(str(c).ljust(w) for c, w in zip(row, widths)))


main()
