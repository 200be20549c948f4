"""What the updater programs' python harnesses share: the device emulator run as a process, an
updater started as its parent starts it (the write end of one pipe after -o, the read end of
another after -i; every line on the pipe is JSON), a private root with its updates folder and
scaled clock, and the check that a program finds its device library beside itself."""

import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import unittest


def _end_with_parent():
    # The emulator gets SIGTERM when the test process goes, even when a runner's time-out kills
    # that process outright.
    import ctypes
    ctypes.CDLL(None, use_errno=True).prctl(1, 15)  # PR_SET_PDEATHSIG, SIGTERM


class Emulator:
    def __init__(self, folder, devices, executable, bluetooth=None):
        self.bus = os.path.join(folder, "bus.sock")
        self.control = os.path.join(folder, "control.sock")
        self.requests_log = os.path.join(folder, "requests.jsonl")
        scenario = os.path.join(folder, "scenario.json")
        with open(scenario, "w") as f:
            json.dump(dict({"devices": devices}, **({"bluetooth": bluetooth} if bluetooth else {})), f)
        self.process = subprocess.Popen([executable, "--scenario", scenario, "--socket", self.bus,
                                         "--control", self.control, "--log", self.requests_log],
                                        stdout=subprocess.PIPE, preexec_fn=_end_with_parent)
        seen = b""
        while b"ready" not in seen:
            chunk = self.process.stdout.read1(256)
            if not chunk:
                self.stop()
                raise RuntimeError("the emulator did not start")
            seen += chunk

    def command(self, cmd):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.connect(self.control)
            s.sendall((json.dumps(cmd) + "\n").encode())
            reply = b""
            while b"\n" not in reply:
                chunk = s.recv(1 << 20)
                if not chunk:
                    break
                reply += chunk
        return json.loads(reply.split(b"\n")[0])

    def personality(self, device, **members):
        return self.command(dict({"cmd": "personality", "device": device}, **members))

    def requests(self, op):
        with open(self.requests_log) as f:
            return [e["request"] for e in map(json.loads, f) if e["request"].get("op") == op]

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()


class Run:
    def __init__(self, status, raw):
        self.status = status
        self.raw = raw
        lines = raw.split(b"\n")
        assert lines[-1] == b"", raw[-80:]
        self.messages = [json.loads(line) for line in lines[:-1]]

    def of(self, key):
        return [m[key] for m in self.messages if key in m]


class Running:
    """The program started with its two pipes; finish() waits for it and reads its channel. With
    `close_watch_at`, the parent's end of the watch pipe closes (the parent goes away) once a
    progress line reaches that value."""

    def __init__(self, argv, env, cwd, close_watch_at=None):
        out_r, out_w = os.pipe()
        watch_r, self.watch_w = os.pipe()
        self.close_watch_at = close_watch_at
        argv = [str(out_w) if a == "W" else str(watch_r) if a == "R" else a for a in argv]
        self.process = subprocess.Popen(argv, pass_fds=(out_w, watch_r), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, env=env, cwd=cwd)
        os.close(out_w)
        os.close(watch_r)
        self.received = []
        self.reader = threading.Thread(target=self._read, args=(out_r,))
        self.reader.start()

    def _read(self, fd):
        data = b""
        with os.fdopen(fd, "rb") as pipe:
            for line in pipe:
                data += line
                if self.close_watch_at is not None and self.watch_w is not None and line.startswith(b"{"):
                    progress = json.loads(line).get("progress")
                    if progress is not None and progress >= self.close_watch_at:
                        os.close(self.watch_w)
                        self.watch_w = None
        self.received.append(data)

    def finish(self, timeout=120):
        self.process.wait(timeout=timeout)
        self.reader.join()
        if self.watch_w is not None:
            os.close(self.watch_w)
        return Run(self.process.returncode, self.received[0])


def make_private_root(time_percent):
    """A fresh root: its updates folder, the features file with the scaled clock and an
    installed application; (root, updates folder)."""
    root = tempfile.mkdtemp()
    local = os.path.join(root, "local")
    updates = os.path.join(local, "cadro", "Updates")
    os.makedirs(updates)
    with open(os.path.join(local, "cadro-features.cfg"), "w") as f:
        f.write("fwu_time_percent = %d\n" % time_percent)
    app = os.path.join(root, "apps", "Cadro.app", "Contents", "MacOS", "Cadro")
    os.makedirs(os.path.dirname(app))
    open(app, "w").close()
    return root, updates


def logged(log_path):
    """The emulator's request log: one entry {"client", "request", "time_ms", "time_us"} a line."""
    with open(log_path) as f:
        return [json.loads(line) for line in f]


def window_span_s(window):
    """The seconds from a window's first logged request to its last, by the emulator's clock."""
    return (window[-1]["time_us"] - window[0]["time_us"]) / 1e6 if len(window) > 1 else 0.0


def floor_run(bus_path, open_request, close_op, window, untimed=0):
    """The floor of a transfer: the requests of a logged window sent again to the same device, one
    at a time, by the plain C floor client (the program BUS_FLOOR names), without their "req" and
    "handle" (it numbers them and gives its own handle); the first `untimed` go before its clock
    starts. Its counts and times: requests, ok, stalled, failed, events, span_s (first to last
    request sent), total_s."""
    with tempfile.NamedTemporaryFile("w", suffix=".jsonl") as bodies:
        for entry in window:
            body = {k: v for k, v in entry["request"].items() if k not in ("req", "handle")}
            bodies.write(json.dumps(body, separators=(",", ":")) + "\n")
        bodies.flush()
        out = subprocess.run([os.environ["BUS_FLOOR"], bus_path, json.dumps(open_request, separators=(",", ":")),
                              close_op, bodies.name, str(untimed)], capture_output=True, text=True)
    if out.returncode != 0:
        raise RuntimeError("the floor client failed: " + out.stderr.strip())
    return json.loads(out.stdout)


def print_ratios(name, ratios):
    """Prints the median of each interleaved round's ratio with its range; returns the median."""
    ordered = sorted(ratios)
    median = ordered[len(ordered) // 2]
    print("%s: ratio %.2f (median of %d interleaved rounds, min %.2f, max %.2f)"
          % (name, median, len(ordered), ordered[0], ordered[-1]))
    return median


def run_rounds(one_round, argv, default_rounds=3):
    """A benchmark's main: `one_round(ratios)` as often as argv[1] says (else `default_rounds`),
    each adding its ratios to their names' lists, then each name's median and range."""
    rounds = int(argv[1]) if len(argv) > 1 else default_rounds
    ratios = {}
    for _ in range(rounds):
        one_round(ratios)
    for name, values in ratios.items():
        print_ratios(name, values)
    return 0


class UpdaterCase(unittest.TestCase):
    """A fresh root per test: its updates folder, the features file with the scaled clock, an
    installed application; the emulator when a test starts one."""

    program = None   # the updater's path
    emulator_program = os.environ.get("DEVICE_EMULATOR")
    time_percent = 5

    def setUp(self):
        self.root, self.updates = make_private_root(self.time_percent)
        self.emulator = None

    def tearDown(self):
        if self.emulator:
            self.emulator.stop()
        shutil.rmtree(self.root)

    def start(self, devices):
        # A case that failed before stopping its emulator must not leave it running: it would hold
        # the test runner's output open.
        if self.emulator:
            self.emulator.stop()
            self.emulator = None
        self.emulator = Emulator(self.root, devices, self.emulator_program)

    def environment(self):
        env = dict(os.environ, CADRO_ROOT=self.root)
        if self.emulator:
            env["CADRO_DEVICE_BUS"] = self.emulator.bus
        return env

    def launch(self, *args, program=None):
        return Running([program or self.program] + list(args) + ["-o", "W", "-i", "R"], self.environment(), self.root)

    def run_updater(self, *args, program=None):
        return self.launch(*args, program=program).finish()

    def firmware(self, data, name="fw.bin"):
        path = os.path.join(self.updates, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def program_beside_stand_in(self, library, source):
        """A copy of the program in a folder of its own beside `library`, compiled here by gcc from
        the C `source`; the copy's path."""
        folder = os.path.join(self.root, "program")
        os.makedirs(folder)
        path = os.path.join(self.root, "stand_in.c")
        with open(path, "w") as f:
            f.write(source)
        subprocess.run(["gcc", "-shared", "-fPIC", "-Wl,-soname," + library, "-o", os.path.join(folder, library), path],
                       check=True)
        copy = os.path.join(folder, os.path.basename(self.program))
        shutil.copy(self.program, copy)
        return copy

    def assert_finds_its_library_beside_itself(self, library):
        """readelf names the library and the run path $ORIGIN alone; copied with its library into
        a folder of its own, ldd resolves the library there."""
        dynamic = subprocess.run(["readelf", "-d", self.program], capture_output=True, text=True, check=True).stdout
        self.assertIn("Shared library: [%s]" % library, dynamic)
        self.assertRegex(dynamic, re.compile(r"\(RUNPATH\)\s+Library runpath: \[\$ORIGIN\]"))
        folder = os.path.join(self.root, "copied")
        os.makedirs(folder)
        shutil.copy(self.program, folder)
        shutil.copy(os.path.join(os.path.dirname(self.program), library), folder)
        copied = os.path.join(folder, os.path.basename(self.program))
        resolved = subprocess.run(["ldd", copied], capture_output=True, text=True, check=True).stdout
        self.assertIn("%s => %s" % (library, os.path.join(folder, library)), resolved)
        return copied
