"""The JACK rows of make bench: latency against an RtMidi relay, a flood through korval,
pellix against jack_midi_dump, and a 128,000-byte capture by dumaro. Each run has its own
dummy JACK server."""
import os
import re
import shutil
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"  # Debian's, where python3-rtmidi lives
PEER = os.path.join(HERE, "..", "tests", "jack", "peer.py")


class Server:
    def __init__(self, name, period, sync=False):
        self.name = name
        self.env = dict(os.environ, JACK_DEFAULT_SERVER=name, JACK_NO_AUDIO_RESERVATION="1")
        mode = ["-S"] if sync else []
        self.proc = subprocess.Popen(["jackd", "-n", name] + mode + ["-d", "dummy", "-r", "48000", "-p", str(period)],
                                     env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if subprocess.run(["jack_lsp"], env=self.env, capture_output=True).returncode == 0:
                return
            time.sleep(0.1)
        raise RuntimeError("jackd did not start")

    def ports(self):
        return subprocess.run(["jack_lsp"], env=self.env, capture_output=True, text=True).stdout.split("\n")

    def wait_port(self, port, seconds=10):
        end = time.monotonic() + seconds
        while port not in self.ports():
            if time.monotonic() > end:
                raise RuntimeError(f"no JACK port {port}")
            time.sleep(0.05)

    def connect(self, source, destination):
        subprocess.run(["jack_connect", source, destination], env=self.env, check=True)

    def spawn(self, cmd, **kw):
        return subprocess.Popen(cmd, env=dict(self.env, **kw.pop("env", {})), **kw)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_kib(pid):
    """Resident memory of the program's own: JACK clients also map the server's shared
    segments (about 100 MB on jackd2), which count in VmHWM but belong to the server."""
    kib = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(("RssAnon:", "RssFile:")):
                kib += int(line.split()[1])
    return kib


def latency(server, out_port, in_port, samples, tries=3):
    """(average, worst, peak jitter) in ms, or a text saying why the test stopped.
    jack_midi_latency_test can stop with "timed out" at once, without waiting its 5 s,
    when its frame-to-time estimate steps back across a cycle with nothing in it (an
    unsigned difference wraps); such a run is tried again."""
    for _ in range(tries - 1):
        result = latency_once(server, out_port, in_port, samples)
        if not isinstance(result, str):
            return result
    return latency_once(server, out_port, in_port, samples)


def latency_once(server, out_port, in_port, samples):
    run = subprocess.run(["jack_midi_latency_test", "-s", str(samples), out_port, in_port], env=server.env,
                         capture_output=True, text=True, timeout=600)
    def number(label):
        m = re.search(label + r": ([0-9.]+) ms", run.stdout)
        return float(m.group(1)) if m else None
    figures = number("Average latency"), number("Highest latency"), number("Peak MIDI jitter")
    if None in figures:
        counts = re.findall(r"Messages (sent|received): (\d+)", run.stdout)
        return f"stopped: {run.stderr.strip().split(': ')[-1]} ({', '.join(f'{k} {v}' for k, v in counts)})"
    return figures


def shown(figures):
    if isinstance(figures, str):
        return figures
    return f"avg {figures[0]:.2f}, worst {figures[1]:.2f}, peak jitter {figures[2]:.2f} ms"


def start_korval(server, bin_dir, args, work):
    korval = server.spawn([f"{bin_dir}/korval"] + args, env={"VAPI_DRIVER": "jack"}, stdin=subprocess.PIPE,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=work)
    server.wait_port("korval:in 1")
    server.wait_port("korval:out 1")
    return korval


def latency_rows(bin_dir, work, samples, note_memory):
    """korval in a loop with jack_midi_latency_test, the RtMidi relay (two clients, no loop)
    and bench/jack_count's in-callback echo: one client in such a loop cannot answer sooner
    than one period, as JACK delays one connection of the loop by a cycle. The server runs
    synchronously (-S): in jackd2's default asynchronous mode even the echo now and then
    takes two periods, and the test tool then often stops with "timed out"."""
    rows = []
    for period in (64, 256):
        server = Server(f"vapi-bench-lat{period}", period, sync=True)
        try:
            korval = start_korval(server, bin_dir, ["-t"], work)
            ours = latency(server, "korval:in 1", "korval:out 1", samples)
            note_memory("korval", peak_kib(korval.pid))
            korval.communicate(b"\x1b", timeout=10)
            relay = server.spawn([PYTHON, os.path.join(HERE, "relay.py")], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, text=True)
            relay.stdout.readline()
            theirs = latency(server, "relay_in:in", "relay:out", samples)
            relay.stdin.close()
            relay.wait(timeout=10)
            echo = Counter(server, bin_dir, "echo", echo=True)
            floor = latency(server, "echo:input", "echo:output", samples)
            echo.events()
        finally:
            server.stop()
        ms = 1000 * period / 48000
        if isinstance(ours, str) or isinstance(theirs, str):
            met = False
            added = ""
        else:
            parts = [("avg", ours[0] <= theirs[0]), ("worst", ours[1] <= theirs[1]), ("jitter", ours[2] < 0.5)]
            met = True if all(ok for _, ok in parts) else \
                "met: " + (", ".join(n for n, ok in parts if ok) or "none") + "; NOT met: " + \
                ", ".join(n for n, ok in parts if not ok)
            # What korval adds to the period that any client with an input and an output
            # pays in this loop (the echo's least figure); the relay, two clients, pays none.
            added = "" if isinstance(floor, str) else \
                f"; over the loop's own period (the echo's avg): avg {ours[0] - floor[0]:+.2f}, " \
                f"worst {ours[1] - floor[0]:+.2f} ms"
        rows.append((f"korval added latency on JACK, {period} frames ({ms:.2f} ms), jackd -S", shown(ours) + added,
                     "relay " + shown(theirs) + "; in-callback echo " + shown(floor),
                     "avg and worst <= relay's; jitter < 0.5 ms", met))
    return rows


def count_dump_events(path):
    with open(path) as f:
        return sum(1 for line in f if re.match(r"\s*\d+:", line))


class Counter:
    """bench/jack_count: a sink that only counts what reaches NAME:input (and with echo
    sends it on from NAME:output)."""

    def __init__(self, server, bin_dir, name, echo=False):
        self.proc = server.spawn([os.path.join(bin_dir, "..", "bench", "jack_count"), name] + (["echo"] if echo else []),
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.proc.stdout.readline()

    def events(self):
        out, _ = self.proc.communicate("", timeout=10)
        words = out.split()
        self.xruns = int(words[5])  # cycles the server missed: JACK itself may drop MIDI in them
        return int(words[1])


def flood_rows(bin_dir, work, note_memory):
    rows = []
    count, rate = 1_000_000, 100_000
    server = Server("vapi-bench-flood", 256)
    try:
        shutil.copy(os.path.join(HERE, "every_transform.KVF"), os.path.join(work, "flood.KVF"))
        korval = start_korval(server, bin_dir, ["flood"], work)
        pellix = server.spawn([f"{bin_dir}/pellix", os.path.join(work, "flood.log")], env={"VAPI_DRIVER": "jack"},
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        server.wait_port("pellix:in 1")
        sent_count = Counter(server, bin_dir, "sent")
        after_korval = Counter(server, bin_dir, "after_korval")
        after_pellix = Counter(server, bin_dir, "after_pellix")
        dump_out = open(os.path.join(work, "beside.dump"), "w")
        dump = server.spawn(["jack_midi_dump", "beside_pellix"], stdout=dump_out, stderr=subprocess.DEVNULL)
        server.wait_port("beside_pellix:input")
        sender = server.spawn([PYTHON, os.path.join(HERE, "flood.py"), str(count), str(rate)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
        sender.stdout.readline()
        for source, destination in (("flood:out", "sent:input"), ("flood:out", "korval:in 1"),
                                    ("korval:out 1", "after_korval:input"), ("flood:out", "pellix:in 1"),
                                    ("pellix:out 1", "after_pellix:input"), ("flood:out", "beside_pellix:input")):
            server.connect(source, destination)
        before = {p.pid: cpu_seconds(p.pid) for p in (korval, pellix, dump)}
        sender.stdin.write("go\n")
        sender.stdin.flush()
        sender.stdout.readline()
        time.sleep(2)  # what is in flight arrives
        cpu = {p.pid: cpu_seconds(p.pid) - before[p.pid] for p in (korval, pellix, dump)}
        note_memory("korval", peak_kib(korval.pid))
        note_memory("pellix", peak_kib(pellix.pid))
        for proc in (korval, pellix):
            proc.communicate(b"\x1b", timeout=30)
        dump.terminate()
        dump.wait()
        dump_out.close()
        sent = sent_count.events()
        got_korval = after_korval.events()
        got_pellix = after_pellix.events()
        got_dump = count_dump_events(os.path.join(work, "beside.dump"))
    finally:
        server.stop()
    rows.append((f"flood through korval, {rate:,} msg/s for {count // rate} s, every transform",
                 f"{got_korval:,} of {sent:,} arrived; {cpu[korval.pid] / sent * 1e6:.2f} us CPU a message; "
                 f"{after_korval.xruns} xruns",
                 f"the RtMidi sender put {sent:,} of {count:,} on the wire", "nothing lost", got_korval == sent))
    rows.append(("pellix watching the same flood (decoded, log)",
                 f"passed on {got_pellix:,} of {sent:,}; {cpu[pellix.pid] / sent * 1e6:.2f} us CPU a message",
                 f"jack_midi_dump printed {got_dump:,}; {cpu[dump.pid] / sent * 1e6:.2f} us CPU a message",
                 "which keeps up, CPU per message", "shown"))
    return rows


def capture_row(bin_dir, work, note_memory):
    server = Server("vapi-bench-capture", 256)
    try:
        dumaro = server.spawn([f"{bin_dir}/dumaro", os.path.join(work, "captured")], env={"VAPI_DRIVER": "jack"},
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
        server.wait_port("dumaro:in 1")
        peer = server.spawn([PYTHON, PEER, "benchpeer"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        peer.stdout.readline()
        server.connect("benchpeer:out", "dumaro:in 1")
        peer.stdin.write("sysex 128000\nwait 0 0\n")
        peer.stdin.flush()
        peer.stdout.readline()  # "have 0": the last piece has been sent
        sent_at = time.monotonic()
        text = b""
        while b"Press either F" not in text:
            chunk = dumaro.stdout.read(1)
            if not chunk:
                break
            text += chunk
        dumaro.stdin.write(b"FN\n")
        while b"Exiting - File saved" not in text:
            chunk = dumaro.stdout.read(1)
            if not chunk:
                break
            text += chunk
        saved_at = time.monotonic()
        note_memory("dumaro", peak_kib(dumaro.pid))
        dumaro.communicate(timeout=10)
        peer.stdin.write("quit\n")
        peer.stdin.close()
        peer.wait(timeout=10)
    finally:
        server.stop()
    with open(os.path.join(work, "captured.SYX"), "rb") as f:
        data = f.read()
    exact = data == bytes([0xF0] + [i % 128 for i in range(127998)] + [0xF7])
    return [("dumaro capture of 128,000 bytes from a JACK peer", f"byte-exact: {'yes' if exact else 'NO'}; "
             f"F7 to 'Exiting - File saved' {1000 * (saved_at - sent_at):.0f} ms", "", "byte-exact; time shown", exact)]


def measure(bin_dir, work, repeat, note_memory):
    if shutil.which("jackd") is None:
        return [("JACK measurements", "skipped: no jackd", "", "", "skipped")]
    rows = []
    for step in (lambda: latency_rows(bin_dir, work, 10000, note_memory),
                 lambda: flood_rows(bin_dir, work, note_memory),
                 lambda: capture_row(bin_dir, work, note_memory)):
        try:
            rows.extend(step())
        except Exception as error:  # one broken row must not hide the others
            rows.append(("JACK measurement", f"failed: {error}", "", "", False))
    return rows
