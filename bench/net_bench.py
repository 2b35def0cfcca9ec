"""The network rows of make bench: the delay across each engine that carries the suite
between machines, of the link alone and through korval (every transform) on the far side,
1,000 notes each.

- netjack2: two JACK servers in network namespaces of our own joined by a veth pair
  (root only), a sender (bench/jack_stamp) on the near side, a receiver on the far side.
- aseqnet and qmidinet: in the ALSA guest (scripts/alsa-vm/), which runs under software
  emulation here: its figures are the emulator's as much as the engine's."""
import os
import shutil
import statistics
import subprocess
import time

from jack_bench import release_jack_lock, take_jack_lock

HERE = os.path.dirname(os.path.abspath(__file__))
GUEST = os.path.join(HERE, "..", "scripts", "alsa-vm", "run-in-vm.sh")
NOTES = 1000
GROUP = "225.3.19.154"  # netjack2's multicast group


def ip(*args, check=True):
    subprocess.run(["ip"] + list(args), check=check, capture_output=True)


class Netjack:
    """The two servers, as tests/network/netjack_rig.cpp makes them, under the machine's
    JACK lock from the start to close()."""

    def __init__(self, work):
        tag = str(os.getpid())
        self.near_ns, self.far_ns = f"vapi-bnear-{tag}", f"vapi-bfar-{tag}"
        self.procs = []
        self.work = work
        self.logs = []  # each jackd's output, for a row that failed
        self.lock_fd = take_jack_lock()
        try:
            self.start(tag)
        except BaseException:
            self.close()
            raise

    def start(self, tag):
        ip("netns", "add", self.near_ns)
        ip("netns", "add", self.far_ns)
        ip("link", "add", f"vb{tag}a", "netns", self.near_ns, "type", "veth", "peer", "name", f"vb{tag}b",
           "netns", self.far_ns)
        for ns, iface, address in ((self.near_ns, f"vb{tag}a", "192.0.2.1/30"),
                                   (self.far_ns, f"vb{tag}b", "192.0.2.2/30")):
            for args in (("addr", "add", address, "dev", iface), ("link", "set", "lo", "up"),
                         ("link", "set", iface, "up"), ("route", "add", "224.0.0.0/4", "dev", iface)):
                ip("-n", ns, *args)
        self.near = dict(os.environ, JACK_DEFAULT_SERVER="vapi-bench-near")
        self.far = dict(os.environ, JACK_DEFAULT_SERVER="vapi-bench-far")
        self.procs.append(self.server(self.near_ns, "near", ["-n", "vapi-bench-near", "-d", "dummy", "-r", "48000", "-p", "256"]))
        self.wait(self.near, "system:playback_1")
        subprocess.run(["jack_load", "netmanager", "-i", f"-a {GROUP}"], env=self.near, check=True, capture_output=True)
        self.procs.append(self.server(self.far_ns, "far", ["-n", "vapi-bench-far", "-d", "net", "-a", GROUP, "-C", "0", "-P", "0",
                                                    "-i", "1", "-o", "1", "-n", "far"]))
        self.wait(self.far, "system:midi_capture_1")
        self.wait(self.near, "far:midi_to_slave_1")

    def server(self, ns, side, args):
        log = open(os.path.join(self.work, f"jackd-{side}.log"), "w")
        self.logs.append(log)
        return subprocess.Popen(["ip", "netns", "exec", ns, "jackd"] + args, stdout=log, stderr=subprocess.STDOUT)

    @staticmethod
    def wait(env, port, seconds=15):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            listed = subprocess.run(["jack_lsp"], env=env, capture_output=True, text=True).stdout.split("\n")
            if port in listed:
                return
            time.sleep(0.1)
        raise RuntimeError(f"no JACK port {port}")

    def close(self):
        for proc in reversed(self.procs):
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
        ip("netns", "delete", self.near_ns, check=False)
        ip("netns", "delete", self.far_ns, check=False)
        for log in self.logs:
            log.close()
        release_jack_lock(self.lock_fd)


def stamped(proc):
    out, _ = proc.communicate(timeout=120)
    return dict(tuple(int(v) for v in line.split()) for line in out.split("\n")[1:] if line and line != "end")


def tail(path, lines=3):
    with open(path, errors="replace") as f:
        return " / ".join(line.strip() for line in f.read().strip().split("\n")[-lines:])


def netjack_delays(rig, bin_dir, work):
    """Microseconds from the near sender's cycle to the far receivers' cycles, in one run:
    one receiver wired to the link itself, one behind korval, so that both see the same
    notes at the same time (the two servers' phase changes from run to run). What the
    clients say on stderr goes to the work folder; a run that fails says its last lines."""
    stamp = os.path.join(bin_dir, "..", "bench", "jack_stamp")
    procs = []
    err = open(os.path.join(work, "netjack-clients.err"), "w")
    korval_err = os.path.join(work, "netjack-korval.err")
    try:
        receivers = {}
        for name in ("far_rx", "far_kx"):
            receivers[name] = subprocess.Popen([stamp, "receive", name, str(NOTES)], env=rig.far, stdin=subprocess.PIPE,
                                               stdout=subprocess.PIPE, stderr=err, text=True)
            procs.append(receivers[name])
            receivers[name].stdout.readline()
        with open(korval_err, "w") as korval_out:
            korval = subprocess.Popen([f"{bin_dir}/korval", "every", "-t"], cwd=work, stdin=subprocess.PIPE,
                                      stdout=subprocess.DEVNULL, stderr=korval_out,
                                      env=dict(rig.far, VAPI_DRIVER="jack:in1=system:midi_capture_1,out1=far_kx:in"))
        procs.append(korval)
        try:
            Netjack.wait(rig.far, "korval:out 1")
        except RuntimeError as error:
            raise RuntimeError(f"{error}; korval: {tail(korval_err)}; the far jackd: "
                               f"{tail(os.path.join(work, 'jackd-far.log'))}; its clients: "
                               f"{tail(os.path.join(work, 'netjack-clients.err'))}") from error
        subprocess.run(["jack_connect", "system:midi_capture_1", "far_rx:in"], env=rig.far, check=True)
        time.sleep(0.5)
        sender = subprocess.Popen([stamp, "send", "near_tx", str(NOTES), "2"], env=rig.near, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=err, text=True)
        procs.append(sender)
        sender.stdout.readline()
        subprocess.run(["jack_connect", "near_tx:out", "far:midi_to_slave_1"], env=rig.near, check=True)
        sender.stdin.write("go\n")
        sender.stdin.flush()
        sent = stamped(sender)
        time.sleep(1)
        results = []
        for name in ("far_rx", "far_kx"):
            received = stamped(receivers[name])
            results.append(([at - sent[k] for k, at in received.items() if k in sent], len(sent), len(received)))
        korval.communicate(b"\x1b", timeout=10)
        return results
    finally:
        for proc in procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        err.close()


def figures(delays, sent, received):
    if not delays:
        return f"0 of {sent} arrived"
    ms = [d / 1000 for d in delays]
    lost = f"; {sent - received} lost" if received < sent else ""
    return f"median {statistics.median(ms):.2f} ms, worst {max(ms):.2f} ms{lost}"


def netjack_row(bin_dir, work):
    if os.geteuid() != 0:
        return ("netjack2, 1,000 notes across, korval on the far side", "skipped: needs root (network namespaces)",
                "", "", "skipped")
    rig = Netjack(work)
    try:
        alone, korval = netjack_delays(rig, bin_dir, work)
    finally:
        rig.close()
    added = statistics.median(korval[0]) - statistics.median(alone[0]) if korval[0] and alone[0] else None
    ours = f"through korval: {figures(*korval)}" + (f" ({added / 1000:+.2f} ms)" if added is not None else "")
    return ("netjack2 (2 servers, 256 frames, 48 kHz, namespaces), 1,000 notes, korval every transform on the far side",
            ours, f"the link alone: {figures(*alone)}", "korval adds nothing measurable; none lost",
            korval[2] == korval[1] and added is not None and added < 1000)


GUEST_SCRIPT = r"""
ip link set lo up; ip link set lo multicast on; ip route replace 224.0.0.0/4 dev lo
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/run/tmp
cd {work}
addr() {{ for i in $(seq 100); do
    a=$(aconnect -l | awk -v p="pid=$1]" '/^client/ && index($0, p) {{ sub(":", "", $2); print $2 ":0" }}')
    [ -n "$a" ] && {{ echo "$a"; return; }}; sleep 0.1; done; }}
measure() {{  # ENGINE NEAR FAR: the link alone and korval behind it, in one run
    sleep 600 | VAPI_DRIVER=alsa:in1=$3 {bin}/korval every -t >/dev/null 2>&1 & k=$!
    for i in $(seq 100); do aconnect -l | grep -q "'korval'" && break; sleep 0.1; done; sleep 0.5
    {stamp} {notes} 5 $2 $3 korval:1 | sed "s/^/$1 /"
    kill $k; sleep 0.5
}}
aseqnet -p 40102 >/dev/null 2>&1 & s=$!; far=$(addr $s); sleep 0.3
aseqnet -p 40102 127.0.0.1 >/dev/null 2>&1 & c=$!; near=$(addr $c)
measure aseqnet "$near" "$far"
kill $s $c; sleep 0.5
qmidinet -g -i lo >/dev/null 2>&1 & a=$!; near=$(addr $a)
qmidinet -g -i lo >/dev/null 2>&1 & b=$!; far=$(addr $b)
measure qmidinet "$near" "$far"
kill $a $b
"""


def guest_rows(bin_dir, work):
    name = "aseqnet and qmidinet (ALSA guest, software-emulated), 1,000 notes, korval every transform on the far side"
    if not os.path.exists("/usr/bin/qmidinet"):
        return [(name, "skipped: qmidinet (Debian package qmidinet) is not installed", "", "", "skipped")]
    script = GUEST_SCRIPT.format(work=work, stamp=os.path.join(bin_dir, "..", "bench", "seq_stamp"), notes=NOTES,
                                 bin=bin_dir)
    run = subprocess.run([GUEST, "-t", "600", script], capture_output=True, text=True, timeout=900)
    found = {}
    for line in run.stdout.split("\n"):
        words = line.split()
        if len(words) >= 12 and words[2] == "sent":
            found[(words[0], "korval" if words[1] == "korval:1" else "alone")] = \
                (int(words[3]), int(words[5]), int(words[8]), int(words[10]))
    rows = []
    for engine in ("aseqnet", "qmidinet"):
        alone, korval = found.get((engine, "alone")), found.get((engine, "korval"))
        if not alone or not korval:
            rows.append((f"{engine} in the ALSA guest", f"failed: {run.stderr.strip()[-200:]}", "", "", False))
            continue
        shown = lambda f: f"median {f[2] / 1000:.2f} ms, worst {f[3] / 1000:.2f} ms" + \
            (f"; {f[0] - f[1]} of {f[0]} lost" if f[1] < f[0] else "")
        rows.append((f"{engine} over the loopback (ALSA guest under software emulation), 1,000 notes, korval every "
                     "transform on the far side", f"through korval: {shown(korval)} "
                     f"({(korval[2] - alone[2]) / 1000:+.2f} ms)", f"the link alone: {shown(alone)}",
                     "none lost; delay shown (emulated)", korval[1] == korval[0] and alone[1] == alone[0]))
    return rows


def measure(bin_dir, work):
    shutil.copy(os.path.join(HERE, "every_transform.KVF"), os.path.join(work, "every.KVF"))
    rows = []
    for step in (lambda: [netjack_row(bin_dir, work)], lambda: guest_rows(bin_dir, work)):
        try:
            rows.extend(step())
        except Exception as error:  # one broken row must not hide the others
            rows.append(("network measurement", f"failed: {error}", "", "", False))
    return rows
