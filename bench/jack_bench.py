"""The JACK rows of make bench: the delay through korval and pellix in a chain (sender ->
program -> receiver, bench/jack_chain) beside the direct wire, an in-callback echo and an
RtMidi relay, idle and with 12 busy loops; the same in jack_midi_latency_test's loop as a
secondary figure; a flood through korval (with the longest callback against the period),
pellix against jack_midi_dump, the overload case at 16 frames (bench/jack_overload), a
128,000-byte capture by dumaro, and how soon an in1= rule connects a port that appears.
Each run has its own dummy JACK server."""
import fcntl
import os
import re
import shutil
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"  # Debian's, where python3-rtmidi lives
PEER = os.path.join(HERE, "..", "tests", "jack", "peer.py")
# The tests' lock (tests/jack/jack_fixture.cpp): one JACK server at a time on the machine,
# whoever starts it, as jackd2 copes badly with several at once.
JACK_LOCK = "/tmp/vapi-jack-tests.lock"


def take_jack_lock():
    """The machine's JACK lock, held until the descriptor it returns is closed. A test
    looks for it every 20 ms and gives up after 100 s; the bench, which has no deadline,
    looks every 250 ms, so that whenever the lock comes free a waiting test takes it
    first (a waiter blocked in flock would win every time, and tests queued behind the
    bench's servers ran out of time)."""
    fd = os.open(JACK_LOCK, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o666)
    while True:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return fd
        except BlockingIOError:
            time.sleep(0.25)


def release_jack_lock(fd):
    """Gives the lock back, and a test that waits for it its turn before the bench's next
    server."""
    os.close(fd)
    time.sleep(0.5)


class Server:
    """A dummy JACK server of the bench's own; it holds the machine's JACK lock from its
    start to its stop, so each measures one thing and stops (a test waits 100 s at most)."""

    def __init__(self, name, period, sync=False, log=None, append=False, load=0):
        self.name = name
        self.loops = []
        self.env = dict(os.environ, JACK_DEFAULT_SERVER=name, JACK_NO_AUDIO_RESERVATION="1")
        mode = ["-S"] if sync else []
        self.lock_fd = take_jack_lock()
        self.log = open(log, "a" if append else "w") if log else subprocess.DEVNULL
        self.proc = subprocess.Popen(["jackd", "-n", name] + mode + ["-d", "dummy", "-r", "48000", "-p", str(period)],
                                     env=self.env, stdout=self.log, stderr=subprocess.STDOUT)
        for _ in range(100):
            if subprocess.run(["jack_lsp"], env=self.env, capture_output=True).returncode == 0:
                break
            time.sleep(0.1)
        # A server of that name that someone else runs (a bench without the JACK lock)
        # answers jack_lsp too, while ours gives up.
        time.sleep(0.5)
        if self.proc.poll() is None and subprocess.run(["jack_lsp"], env=self.env, capture_output=True).returncode == 0:
            # A load only while the lock is ours: a test that runs between the bench's
            # servers must not find them spinning.
            self.loops = busy_loops(load)
            return
        self.stop()
        ended = self.proc.returncode
        raise RuntimeError(f"jackd -n {name} did not start" + ("" if ended is None else
                           f" (it ended with {ended}: does a server of that name run already?)"))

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

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()

    def stop(self):
        stop_loops(self.loops)
        self.proc.terminate()
        self.proc.wait()
        if self.log is not subprocess.DEVNULL:
            self.log.close()
        release_jack_lock(self.lock_fd)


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


def latency(name, period, start, out_port, in_port, samples, tries=3):
    """(average, worst, peak jitter) in ms, or a text saying why the test stopped, of
    jack_midi_latency_test through the client that start(server) starts (and returns
    with a stop function), each try on a server of its own (jackd -S).
    jack_midi_latency_test can stop with "timed out" at once, without waiting its 5 s,
    when its frame-to-time estimate steps back across a cycle with nothing in it (an
    unsigned difference wraps); such a run is tried again."""
    for _ in range(tries):
        with Server(name, period, sync=True) as server:
            stop = start(server)
            result = latency_once(server, out_port, in_port, samples)
            stop()
        if not isinstance(result, str):
            break
    return result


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


def busy_loops(count):
    """Processes that spin, a core each, until stopped by their process ids."""
    return [subprocess.Popen(["/bin/sh", "-c", "while :; do :; done"]) for _ in range(count)]


def stop_loops(loops):
    for loop in loops:
        os.kill(loop.pid, 15)
    for loop in loops:
        loop.wait()


def chain(server, bin_dir, notes, per_cycle, *through):
    """bench/jack_chain's figures for notes sent through the given ports (or direct/echo)."""
    run = subprocess.run([os.path.join(bin_dir, "..", "bench", "jack_chain"), str(notes), str(per_cycle), "--beside"] +
                         list(through),
                         env=server.env, capture_output=True, text=True, timeout=600)
    m = re.search(r"sent (\d+) received (\d+) lost (\d+) delay min (-?\d+) median (-?\d+) p99 (-?\d+) "
                  r"max (-?\d+) frames late (\d+) xruns (\d+) beside (-?\d+) only_beside (\d+)", run.stdout)
    if not m:
        return f"failed: {run.stderr.strip() or run.stdout.strip()}"
    keys = ("sent", "received", "lost", "min", "median", "p99", "max", "late", "xruns", "beside", "only_beside")
    return dict(zip(keys, (int(v) for v in m.groups())))


def chained(figures):
    if isinstance(figures, str):
        return figures
    text = (f"{figures['received']:,} of {figures['sent']:,} arrived; delay frames median {figures['median']}, "
            f"p99 {figures['p99']}, max {figures['max']}; {figures['late']} late")
    if figures["beside"] >= 0 and figures["lost"]:
        text += (f"; the direct wire beside had {figures['beside']:,}, so {figures['only_beside']} lost on the way "
                 f"through alone")
    return text + (f"; {figures['xruns']} xruns in the run" if figures["xruns"] else "")


def client_xruns(path, names):
    """Lines of jackd's log that name one of our clients among those not finished in time."""
    with open(path, errors="replace") as f:
        return sum(1 for line in f if any(name in line for name in names) and
                   ("not finished" in line.lower() or "xrun" in line.lower()))


def loss_lines(path):
    """The lines of a program's stderr that say a loss."""
    with open(path, errors="replace") as f:
        return [line.strip() for line in f if "lost" in line or "ran past" in line or "cut" in line]


def through_program(server, bin_dir, work, name, notes, per_cycle, note_memory):
    """jack_chain's figures through korval (every transform) or pellix's thru, with what
    the program said on stderr of a loss, and its peak memory."""
    args = ["every", "-t"] if name == "korval" else ["-r"]
    err_path = os.path.join(work, f"chain-{name}.err")
    with open(err_path, "w") as err:
        program = server.spawn([f"{bin_dir}/{name}"] + args, env={"VAPI_DRIVER": "jack"}, stdin=subprocess.PIPE,
                               stdout=subprocess.DEVNULL, stderr=err, cwd=work)
        server.wait_port(f"{name}:in 1")
        server.wait_port(f"{name}:out 1")
        figures = chain(server, bin_dir, notes, per_cycle, f"{name}:in 1", f"{name}:out 1")
        note_memory(name, peak_kib(program.pid))
        program.communicate(b"\x1b", timeout=10)
    return figures, loss_lines(err_path)


def through_relay(server, bin_dir, notes, per_cycle):
    relay = server.spawn([PYTHON, os.path.join(HERE, "relay.py")], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         text=True)
    relay.stdout.readline()
    figures = chain(server, bin_dir, notes, per_cycle, "relay_in:in", "relay:out")
    relay.stdin.close()
    relay.wait(timeout=10)
    return figures


def chain_runs(bin_dir, work, period, per_cycle, notes, log, note_memory, load):
    """The direct wire, an in-callback echo, the RtMidi relay, korval and pellix, each on a
    server of its own; korval and pellix each with the direct wire beside them in the
    same run (jack_chain's beside port). jackd's log names the clients it found late."""
    figures = {}
    for name in ("direct", "echo", "relay", "korval", "pellix"):
        with Server(f"vapi-bench-chain{period}", period, log=log if name in ("korval", "pellix") else None,
                    append=name == "pellix", load=load) as server:
            if name in ("direct", "echo"):
                figures[name] = chain(server, bin_dir, notes, per_cycle, name)
            elif name == "relay":
                figures[name] = through_relay(server, bin_dir, notes, per_cycle)
            else:
                figures[name] = through_program(server, bin_dir, work, name, notes, per_cycle, note_memory)
    return figures


def chain_verdict(ours, said, floor):
    """Met when nothing was lost on the way through the program alone (what the direct
    wire beside it lost too, JACK lost for every client) and no note came later than on
    the direct wire."""
    if isinstance(ours, str) or isinstance(floor, str):
        return False
    if ours["only_beside"] == 0 and ours["max"] <= floor["max"]:
        return True if ours["lost"] == 0 else "met; what was lost, the direct wire beside lost too"
    if ours["xruns"]:
        return f"NOT met, in a run with {ours['xruns']} xruns" + ("" if not ours["only_beside"] else
                                                                   " (said)" if said else " (NOT said)")
    return False


def chain_rows(bin_dir, work, notes, note_memory):
    """The delay through korval (every transform, trace off) and pellix's thru in a chain of
    two JACK clients with no loop, at 64 and 256 frames, idle and with 12 busy loops; the
    direct wire and an in-callback echo are the floor (0 frames), the RtMidi relay the peer.
    jackd runs in its default (asynchronous) mode, as a musician's would."""
    rows = []
    shutil.copy(os.path.join(HERE, "every_transform.KVF"), os.path.join(work, "every.KVF"))
    for period in (64, 256):
        per_cycle = 1 if period == 64 else 4
        for loaded in (False, True):
            log = os.path.join(work, f"jackd-chain{period}{'-loaded' if loaded else ''}.log")
            figures = chain_runs(bin_dir, work, period, per_cycle, notes, log, note_memory, 12 if loaded else 0)
            ours_xruns = client_xruns(log, ("korval", "pellix"))
            load = "12 busy loops" if loaded else "idle"
            ms = 1000 * period / 48000
            floor = figures["direct"]
            peer = (f"direct wire: {chained(floor)}; in-callback echo: {chained(figures['echo'])}; "
                    f"RtMidi relay: {chained(figures['relay'])}")
            for name in ("korval", "pellix"):
                result, said = figures[name]
                what = "korval, every transform," if name == "korval" else "pellix thru"
                told = f"; {name} said {len(said)} loss lines" + (f" (\"{said[0]}\")" if said else "")
                rows.append((f"{what} in a chain, {period} frames ({ms:.2f} ms), {load}, {notes:,} notes",
                             chained(result) + told +
                             (f"; jackd logged {ours_xruns} xruns naming korval or pellix" if loaded else ""),
                             peer if name == "korval" else "as above",
                             "0 frames added (the direct wire's), none lost", chain_verdict(result, said, floor)))
    return rows


def latency_rows(bin_dir, work, note_memory):
    """A secondary figure: korval in a loop with jack_midi_latency_test, the RtMidi relay
    (two clients, no loop) and bench/jack_count's in-callback echo. One client in such a
    loop cannot answer sooner than one period, as JACK delays one connection of the loop
    by a cycle; the chain rows above measure the program's own delay. The server runs
    synchronously (-S): in jackd2's default asynchronous mode even the echo now and then
    takes two periods, and the test tool then often stops with "timed out"."""
    rows = []

    def korval_started(server):
        korval = start_korval(server, bin_dir, ["-t"], work)
        return lambda: (note_memory("korval", peak_kib(korval.pid)), korval.communicate(b"\x1b", timeout=10))

    def relay_started(server):
        relay = server.spawn([PYTHON, os.path.join(HERE, "relay.py")], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
        relay.stdout.readline()
        return lambda: (relay.stdin.close(), relay.wait(timeout=10))

    def echo_started(server):
        return Counter(server, bin_dir, "echo", echo=True).events

    for period in (64, 256):
        name = f"vapi-bench-lat{period}"
        # One sample a cycle: about 13 s of them on each server, well inside the 100 s
        # a test waits for the JACK lock.
        samples = 10000 * 64 // period

        ours = latency(name, period, korval_started, "korval:in 1", "korval:out 1", samples)
        theirs = latency(name, period, relay_started, "relay_in:in", "relay:out", samples)
        floor = latency(name, period, echo_started, "echo:input", "echo:output", samples)
        ms = 1000 * period / 48000
        # What korval adds to the period that any client with an input and an output
        # pays in this loop (the echo's least figure); the relay, two clients, pays none.
        added = "" if isinstance(floor, str) or isinstance(ours, str) else \
            f"; over the loop's own period (the echo's avg): avg {ours[0] - floor[0]:+.2f}, " \
            f"worst {ours[1] - floor[0]:+.2f} ms"
        rows.append((f"korval in a loop (jack_midi_latency_test), {period} frames ({ms:.2f} ms), jackd -S, "
                     f"{samples:,} samples",
                     shown(ours) + added, "relay " + shown(theirs) + "; in-callback echo " + shown(floor),
                     "secondary: a loop adds one period", "shown"))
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
        korval_err = open(os.path.join(work, "flood-korval.err"), "w")
        korval = server.spawn([f"{bin_dir}/korval", "flood"], env={"VAPI_DRIVER": "jack:timing=1"}, stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL, stderr=korval_err, cwd=work)
        server.wait_port("korval:in 1")
        server.wait_port("korval:out 1")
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
        korval_err.close()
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
    rows.append(("korval's callback at worst in that flood (timing=1)", callback_share(os.path.join(work, "flood-korval.err")),
                 "", "well inside the period: the processing's share is half of it", "shown"))
    rows.append(("pellix watching the same flood (decoded, log)",
                 f"passed on {got_pellix:,} of {sent:,}; {cpu[pellix.pid] / sent * 1e6:.2f} us CPU a message",
                 f"jack_midi_dump printed {got_dump:,}; {cpu[dump.pid] / sent * 1e6:.2f} us CPU a message",
                 "which keeps up, CPU per message", "shown"))
    return rows


def callback_share(path):
    """What korval's timing=1 line says: the longest callback against the period."""
    with open(path, errors="replace") as f:
        text = f.read()
    m = re.search(r"(\d+) JACK cycles of (\d+) us: the callback took at most (\d+) us \((\d+) % of a period\); "
                  r"(\d+) left processing for the next cycle, (\d+) ran late", text)
    if not m:
        return "no timing line: " + text.strip()[-200:]
    cycles, period, worst, share, deferring, late = m.groups()
    return (f"{worst} us of a {period} us period ({share} %) over {int(cycles):,} cycles; "
            f"{deferring} left processing for the next cycle, {late} ran late")


def overload(server, bin_dir, through):
    """bench/jack_overload's figures for 3 s of a 32,000-byte SysEx every 3rd cycle with two
    notes a cycle, through the given ports or the direct wire."""
    run = subprocess.run([os.path.join(bin_dir, "..", "bench", "jack_overload"), "3", "3", "2"] + through,
                         env=server.env, capture_output=True, text=True, timeout=120)
    m = re.search(r"sysex (\d+) whole (\d+) cut (\d+) false (\d+) \((\d+) in late cycles\) notes (\d+) received (\d+) "
                  r"invented (\d+) late (\d+)", run.stdout)
    if not m:
        return f"failed: {run.stderr.strip() or run.stdout.strip()}"
    sysex, whole, cut, false, false_late, notes, received, invented, late = (int(v) for v in m.groups())
    return (f"{whole:,} of {sysex:,} SysEx whole, {cut} cut, {false} falsely whole ({false_late} while the receiver was "
            f"late itself); {received:,} of {notes:,} notes, {invented} invented")


def overload_row(bin_dir, work):
    """The overload case at 16 frames (333 us): korval -t between a sender of 32,000-byte
    SysEx every 3rd cycle with notes between and a receiver that checks what arrives."""
    server = Server("vapi-bench-overload", 16)
    try:
        direct = overload(server, bin_dir, ["direct"])
        err = open(os.path.join(work, "overload-korval.err"), "w")
        out = open(os.path.join(work, "overload-korval.out"), "w")
        korval = server.spawn([f"{bin_dir}/korval", "-t"], env={"VAPI_DRIVER": "jack:timing=1"}, stdin=subprocess.PIPE,
                              stdout=out, stderr=err, cwd=work)
        server.wait_port("korval:in 1")
        server.wait_port("korval:out 1")
        ours = overload(server, bin_dir, ["korval:in 1", "korval:out 1"])
        korval.communicate(b"\x1b", timeout=30)
        err.close()
        out.close()
    finally:
        server.stop()
    with open(os.path.join(work, "overload-korval.out"), errors="replace") as f:
        overruns = f.read().count("MIDI Input Overrun")
    with open(os.path.join(work, "overload-korval.err"), errors="replace") as f:
        said = [line for line in f.read().splitlines() if line and "JACK cycles of" not in line]
    told = f"; korval said {overruns} overrun lines and {len(said)} lines on stderr" + (f" (\"{said[0]}\" ...)" if said else "")
    return [("overload: korval -t at 16 frames, a 32,000-byte SysEx every 3rd cycle, notes between, 3 s",
             ours + told + "; callback " + callback_share(os.path.join(work, "overload-korval.err")),
             "direct wire: " + direct, "no note invented, no SysEx falsely whole, every loss said", "shown")]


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


def rewire_row(bin_dir, work):
    """A port that appears, connected by korval's in1= rule (bench/wiring_delay: 50 tries,
    from just before the port is made to JACK's word of the connection), beside
    jack_connect started as it appears, in the same run."""
    tool = os.path.join(bin_dir, "..", "bench", "wiring_delay")
    if not os.access(tool, os.X_OK):
        return [("in1= connects a port that appears", "skipped: no bench/wiring_delay", "", "", "skipped")]
    server = Server("vapi-bench-rewire", 256)
    figures = {}
    try:
        for name, driver, extra in (("ours", "jack:in1=wprobe:keys", []), ("peer", "jack", ["--peer"])):
            result = server.spawn([tool, "jack", "50", "korval:in 1"] + extra + ["--", f"{bin_dir}/korval", "-3"],
                                  env={"VAPI_DRIVER": driver}, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  text=True)
            out, _ = result.communicate(timeout=120)
            found = re.search(r"median ([0-9.]+) ms worst ([0-9.]+) ms over (\d+)", out)
            if not found:
                raise RuntimeError(f"wiring_delay gave no figures ({name})")
            figures[name] = (float(found[1]), float(found[2]), int(found[3]))
    finally:
        server.stop()
    median, worst, tries = figures["ours"]
    peer_median, peer_worst, _ = figures["peer"]
    return [(f"in1= connects a port that appears ({tries} tries)", f"median {median:.1f} ms, worst {worst:.1f} ms",
             f"jack_connect as it appears: median {peer_median:.1f} ms, worst {peer_worst:.1f} ms "
             f"(ratio {median / peer_median:.2f})", "< 100 ms", worst < 100)]


def measure(bin_dir, work, repeat, note_memory):
    if shutil.which("jackd") is None:
        return [("JACK measurements", "skipped: no jackd", "", "", "skipped")]
    rows = []
    for step in (lambda: chain_rows(bin_dir, work, 10000, note_memory),
                 lambda: latency_rows(bin_dir, work, note_memory),
                 lambda: flood_rows(bin_dir, work, note_memory),
                 lambda: overload_row(bin_dir, work),
                 lambda: capture_row(bin_dir, work, note_memory),
                 lambda: rewire_row(bin_dir, work)):
        try:
            rows.extend(step())
        except Exception as error:  # one broken row must not hide the others
            rows.append(("JACK measurement", f"failed: {error}", "", "", False))
    return rows
