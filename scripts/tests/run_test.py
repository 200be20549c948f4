#!/usr/bin/python3
"""scripts/run.sh as a user runs it, on the programs the test build has built (CADRO_DEMO_PREBUILT:
no set-up, no second build), each demo in a root of its own under the temporary folder: what it
shows of each scenario, one demo a root at a time, what a killed run leaves, its signals, and the
README's client examples against the running demo.

  run_test.py NAME...   run the named tests (RunScriptTest.test_...)
Paths come from the environment: RUN_TEST_BUILD_DIR (the build folder); RUN_TEST_SCENARIO names
the scenario of test_the_demo_shows_every_device_its_scenario_declares.
"""

import fcntl
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
RUN_SH = os.path.join(SOURCE_DIR, "scripts", "run.sh")
BUILD_DIR = os.environ.get("RUN_TEST_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))
CLIENT = os.path.join(BUILD_DIR, "tools", "api_client", "cadro-api-client")
WAIT = 150.0  # seconds for any awaited state: the script's own bound is a minute, on a loaded machine
STEP_WAIT = 30.0  # for a state of the stand-in set-up and build, which start no program: every case ends in ctest's time

# The devices each demo scenario shows in GET "/devices", by the ids the agent gives them.
SHOWN = {
    "camera.json": ["2B9A_0150_4A1B2C3D"],
    "ten_cameras.json": ["2B9A_0120_5100A%d" % n for n in range(10)],
    "headset.json": ["00:1B:66:A0:00:01", "00:1B:66:A0:00:02", "00:1B:66:B0:00:01",
                     "011000002b9a0a10ff530404", "012110002b9a0a20ffa00001"],
    "vexo.json": ["014000002b9ad001ff430202", "2B9A_B019_2304HM0001", "2B9A_B415_2305LK0007",
                  "2B9A_C921_2306RL0042", "2B9A_D001_2311HP0007"],
    "vexo-wheels.json": ["2B9A_B002_2307RM0003", "2B9A_B00D_2307WM0001", "2B9A_B00D_2307WM0002"],
    "dock.json": ["2B9A_6620_DRK0001"],
    "receivers.json": ["014000002B9AA301FF000001:0", "2B9A_A101_HLV0001", "2B9A_A201_PLK0123456789ABC",
                       "2B9A_A301_ZN0001"],
}
HEADSET = "00:1B:66:A0:00:01"  # the Bluetooth headset of headset.json, which keeps a name
UP = "run: press Ctrl-C to stop them"


def eventually(check, timeout=WAIT):
    end = time.monotonic() + timeout
    while True:
        if check():
            return True
        if time.monotonic() >= end:
            return False
        time.sleep(0.05)


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def waiting(pid):
    """Whether the run.sh of that pid waits for the line of a demo that holds its root's lock: a
    pause of its wait runs (it pauses nowhere else before it has taken the lock). Its children are
    read from its own entry, not from a listing of every process, which on a busy machine is out
    of date before its end is read: a pause started after the listing was never seen."""
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            children = f.read().split()
    except OSError:
        return False
    for child in children:
        try:
            with open("/proc/%s/cmdline" % child, "rb") as f:
                command = f.read().split(b"\0")
        except OSError:
            continue
        if command[:2] == [b"sleep", b"0.05"]:
            return True
    return False


def messages(text):
    """Every JSON object that starts a line of the text, in order."""
    decoder = json.JSONDecoder()
    found, at = [], 0
    while at < len(text):
        if text[at] == "{" and (at == 0 or text[at - 1] == "\n"):
            try:
                value, end = decoder.raw_decode(text, at)
                found.append(value)
                at = end
                continue
            except ValueError:
                pass
        at += 1
    return found


def client(root, *arguments, timeout=30):
    """cadro-api-client as the README runs it against the demo: CADRO_ROOT names the demo root."""
    env = dict(os.environ, CADRO_ROOT=root)
    env.pop("CADRO_DEVICE_BUS", None)
    return subprocess.run([CLIENT, *arguments], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          text=True, timeout=timeout)


class Demo:
    """One run.sh in a session of its own; its output goes to a file."""

    def __init__(self, folder, root, scenario, once=False, name="run", script=RUN_SH, prebuilt=True, env=None,
                 cwd=None, args=()):
        self.output_path = os.path.join(folder, name + ".out")
        env = dict(dict(os.environ, CADRO_BUILD_DIR=BUILD_DIR, CADRO_DEMO_ROOT=root,
                        CADRO_DEMO_PREBUILT="1" if prebuilt else "0", CADRO_DEMO_SCENARIO=scenario,
                        CADRO_DEMO_ONCE="1" if once else "0"), **(env or {}))
        for inherited in ("CADRO_ROOT", "CADRO_DEVICE_BUS"):
            env.pop(inherited, None)
        # A user's run of the auto-framing daemon logs into the temporary folder: the test's own.
        env["TMPDIR"] = os.path.join(folder, "tmp")
        os.makedirs(env["TMPDIR"], exist_ok=True)
        with open(self.output_path, "w") as out:
            self.process = subprocess.Popen([script, *args], env=env, stdout=out, stderr=subprocess.STDOUT,
                                            stdin=subprocess.DEVNULL, start_new_session=True, cwd=cwd)
        self.pid = self.process.pid

    def output(self):
        with open(self.output_path, errors="replace") as f:
            return f.read()

    def tail(self):
        """The end of the output, for a failure's message: the route table alone is long."""
        return self.output()[-3000:]

    def wait_for(self, text, timeout=WAIT):
        eventually(lambda: text in self.output() or self.process.poll() is not None, timeout)
        return text in self.output()

    def end(self, timeout=WAIT):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def programs(self):
        """The pids of the four programs, from the line that says they are up."""
        for line in self.output().splitlines():
            if line.startswith("run: the device emulator (pid"):
                return [int(part.split(")")[0]) for part in line.split("(pid ")[1:]]
        return []

    def shown_ids(self):
        """The ids of the devices in the last answer to GET "/devices" it showed."""
        text = self.output()
        text = text[text.find("run: asking GET /devices"):]
        answers = [m for m in messages(text) if m.get("path") == "/devices" and "payload" in m]
        return sorted(d["id"] for d in answers[-1]["payload"].get("devices", [])) if answers else None

    def kill_all(self):
        """Ends the script and whatever of its session is left."""
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.end(30)


# The set-up and the build of a checkout of run.sh's own, standing in for scripts/setup.sh and
# scripts/build.sh: each says where it is and then runs as long as it is let, with processes
# below it as the real ones have (a build's compiler in a process group of its own, a child slow
# to end on SIGTERM until the test lets it). Every process of a case carries RUN_TEST_CASE.
FAKE_SET_UP = r"""#!/usr/bin/env bash
echo "setup: all 107 packages present"
[ "${RUN_TEST_SET_UP:-}" != done ] || exit 0
sleep 600 &
bash -c 'sleep 600' &
echo "$$ $!" >> "$RUN_TEST_CASE/steps"
wait
"""
FAKE_BUILD = r"""#!/usr/bin/env bash
[ -z "${RUN_TEST_BUILD_STATUS:-}" ] || exit "$RUN_TEST_BUILD_STATUS"
echo "build: [1/980] Building CXX object"
bash -c 'setsid sleep 600 & exec sleep 600' &
bash -c 'trap "touch \"$RUN_TEST_CASE/terminated\"; while [ ! -e \"$RUN_TEST_CASE/release\" ]; do sleep 0.05; done; exit 0" TERM
         while :; do sleep 0.05; done' &
echo "$$" >> "$RUN_TEST_CASE/steps"
wait
"""


def kill_case_processes(marker):
    """SIGKILL to every process of case_processes(marker) (one may end by itself meanwhile)."""
    for pid in case_processes(marker):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def case_processes(marker):
    """The pids of the running processes whose environment holds RUN_TEST_CASE=marker."""
    found = []
    wanted = ("RUN_TEST_CASE=" + marker).encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                environment = f.read().split(b"\0")
        except OSError:
            continue
        if wanted in environment and alive(int(entry)):
            found.append(int(entry))
    return found


class RunScriptTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="run-")
        self.root = os.path.join(self.folder, "root")
        self.demos = []

    def tearDown(self):
        for demo in self.demos:
            demo.kill_all()
        # What a case's own set-up and build left (a compiler's process group is no part of the
        # script's session).
        kill_case_processes(self.folder)
        shutil.rmtree(self.folder, ignore_errors=True)

    def demo(self, scenario="camera.json", once=False, name="run", **options):
        demo = Demo(self.folder, self.root, scenario, once, name, **options)
        self.demos.append(demo)
        return demo

    def built(self, name="run", args=(), **env):
        """A demo in a checkout of its own (made at its first call), whose set-up and build are
        FAKE_SET_UP and FAKE_BUILD."""
        checkout = os.path.join(self.folder, "checkout")
        scripts = os.path.join(checkout, "scripts")
        if not os.path.isdir(scripts):
            os.makedirs(scripts)
            shutil.copy(RUN_SH, scripts)
            shutil.copy(os.path.join(SOURCE_DIR, "scripts", "demo-devices.py"), scripts)
            shutil.copytree(os.path.join(SOURCE_DIR, "tools", "device_emulator", "scenarios"),
                            os.path.join(checkout, "tools", "device_emulator", "scenarios"))
            for script, text in (("setup.sh", FAKE_SET_UP), ("build.sh", FAKE_BUILD)):
                path = os.path.join(scripts, script)
                with open(path, "w") as f:
                    f.write(text)
                os.chmod(path, 0o755)
        return self.demo(name=name, script=os.path.join(scripts, "run.sh"), prebuilt=False, args=args,
                         env=dict(RUN_TEST_CASE=self.folder, **env))

    def assert_stopped(self, demo, programs):
        self.assertIn("run: stopped; logs under " + os.path.realpath(self.root), demo.tail())
        self.assertTrue(eventually(lambda: not any(alive(p) for p in programs), 30),
                        [p for p in programs if alive(p)])

    def test_the_demo_shows_every_device_its_scenario_declares(self):
        scenario = os.environ.get("RUN_TEST_SCENARIO", "headset.json")
        demo = self.demo(scenario, once=True)
        self.assertEqual(demo.end(), 0, demo.tail())
        self.assertEqual(demo.shown_ids(), sorted(SHOWN[scenario]), demo.tail())
        self.assertNotIn("after 60 s", demo.tail())

    def test_a_second_demo_in_a_running_ones_root_is_refused_and_names_it(self):
        first = self.demo()
        self.assertTrue(first.wait_for(UP), first.tail())
        programs = first.programs()
        self.assertEqual(len(programs), 4, first.tail())

        second = self.demo(once=True, name="second")
        self.assertEqual(second.end(), 1, second.tail())
        refusal = second.output()
        self.assertIn("run: another demo runs under " + os.path.realpath(self.root), refusal)
        self.assertIn("run.sh pid %d, scenario camera.json" % first.pid, refusal)
        # The running demo keeps its programs, its root and its socket: it still answers.
        self.assertTrue(all(alive(p) for p in programs))
        answer = client(self.root, "--count", "2", "--timeout", "20", "GET", "/routes")
        self.assertEqual(answer.returncode, 0, answer.stderr)
        self.assertEqual(messages(answer.stdout)[1]["result"]["code"], "SUCCESS")
        self.assertEqual(first.process.poll(), None)

        first.process.send_signal(signal.SIGTERM)
        self.assertEqual(first.end(), 143, first.tail())
        self.assert_stopped(first, programs)

    def test_what_a_killed_demo_left_running_is_stopped_by_the_next_one(self):
        killed = self.demo()
        self.assertTrue(killed.wait_for(UP), killed.tail())
        left = killed.programs()
        self.assertEqual(len(left), 4, killed.tail())
        killed.process.kill()
        killed.end()
        self.assertTrue(all(alive(p) for p in left), "the programs outlive the killed script")
        # A pid of the list given again to a program of another root (a test's, say) is no leftover.
        other = subprocess.Popen(["/usr/bin/sleep", "600"], env=dict(os.environ, CADRO_ROOT=self.folder))
        self.addCleanup(other.wait)
        self.addCleanup(other.kill)
        with open(os.path.join(self.root, "run.programs"), "a") as programs:
            programs.write("%d /usr/bin/sleep\n" % other.pid)

        next_one = self.demo(once=True, name="next")
        self.assertEqual(next_one.end(), 0, next_one.tail())
        said = next_one.output()
        self.assertIn("run: the demo before this one under %s ended without stopping its programs; stopping "
                      % os.path.realpath(self.root), said)
        for name, pid in zip(["cadro-device-emulator", "CadroUpdater", "CadroAgent", "HvxKeenframe"], left):
            self.assertIn("%s (pid %d)" % (name, pid), said)
        self.assertTrue(eventually(lambda: not any(alive(p) for p in left), 30), [p for p in left if alive(p)])
        self.assertEqual(next_one.shown_ids(), SHOWN["camera.json"], next_one.tail())
        self.assertNotIn("(pid %d)" % other.pid, said)
        self.assertIsNone(other.poll())

    def test_a_demo_that_starts_a_moment_before_is_named_once_it_has_written_its_line(self):
        # The first holds the lock before it writes its line: here the test holds it, on the
        # run.lock a first start finds (an empty one, or the one a demo before it left, with a file
        # of that demo beside it), and writes its line, and the pid that took the lock below it as
        # run.sh does, only once the second waits for it (it has found the lock held, and no line
        # of the lock's holder in it).
        cases = [
            ("an empty run.lock", "", []),
            ("the demo before's run.lock", "run.sh pid 1, scenario vexo.json, started 2024-04-30 09:00:00\nlock 1\n",
             ["device-requests.log"]),
        ]
        line = "run.sh pid %d, scenario headset.json, started 2024-05-01 10:11:12" % os.getpid()
        for n, (what, before, files) in enumerate(cases):
            with self.subTest(what):
                shutil.rmtree(self.root, ignore_errors=True)
                os.makedirs(self.root)
                for name in files:
                    with open(os.path.join(self.root, name), "w"):
                        pass
                lock_path = os.path.join(self.root, "run.lock")
                with open(lock_path, "w") as f:
                    f.write(before)
                with open(lock_path, "a") as lock:
                    fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    second = self.demo(once=True, name="second-%d" % n)
                    self.assertTrue(eventually(lambda: waiting(second.pid) or second.process.poll() is not None,
                                               STEP_WAIT), second.tail())
                    self.assertIsNone(second.process.poll(), second.tail())
                    with open(lock_path, "w") as f:
                        f.write("%s\nlock %d\n" % (line, os.getpid()))
                    self.assertEqual(second.end(STEP_WAIT), 1, second.tail())
                self.assertIn("run: another demo runs under %s: %s\n" % (os.path.realpath(self.root), line),
                              second.output())

        # A holder that has emptied the line of the demo before it and never writes its own is told
        # as such: its root is no folder of the user's own.
        shutil.rmtree(self.root)
        os.makedirs(self.root)
        with open(os.path.join(self.root, "device-requests.log"), "w"):
            pass
        lock_path = os.path.join(self.root, "run.lock")
        with open(lock_path, "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            silent = self.demo(once=True, name="silent")
            self.assertEqual(silent.end(STEP_WAIT), 1, silent.tail())
        self.assertIn("run: another demo runs under %s (its lock %s names none)\n"
                      % (os.path.realpath(self.root), os.path.realpath(lock_path)), silent.output())

    def test_two_demos_started_at_once_the_refused_one_names_the_other(self):
        # Each round on an empty root, or on one a demo made (its line in run.lock, a file beside
        # it), whose line the one that takes the lock replaces: the one refused names the one that
        # holds the lock, never the demo before it, and never takes the root for a folder of the
        # user's own.
        for n in range(70):
            made = n % 2 == 1
            with self.subTest(round=n, root="made by a demo" if made else "empty"):
                if made:
                    os.makedirs(self.root)
                    with open(os.path.join(self.root, "run.lock"), "w") as f:
                        f.write("run.sh pid 1, scenario headset.json, started 2024-05-01 10:11:12\nlock 1\n")
                    with open(os.path.join(self.root, "device-requests.log"), "w"):
                        pass
                pair = [self.built(name="twin-%d-%d" % (n, k), RUN_TEST_SET_UP="done") for k in (0, 1)]
                try:
                    self.assertTrue(eventually(lambda: any(d.process.poll() is not None for d in pair), STEP_WAIT),
                                    pair[0].tail() + pair[1].tail())
                    refused = next(d for d in pair if d.process.poll() is not None)
                    holder = pair[1] if refused is pair[0] else pair[0]
                    self.assertEqual(refused.end(STEP_WAIT), 1, refused.tail())
                    self.assertIn("run: another demo runs under %s: run.sh pid %d, scenario camera.json, started "
                                  % (os.path.realpath(self.root), holder.pid), refused.output())
                    # The other one took the root and builds.
                    self.assertTrue(holder.wait_for("build: [1/980]", STEP_WAIT), holder.tail())
                    self.assertIsNone(holder.process.poll(), holder.tail())
                finally:
                    for demo in pair:
                        demo.kill_all()
                    kill_case_processes(self.folder)
                    self.assertTrue(eventually(lambda: not case_processes(self.folder), STEP_WAIT))
                    shutil.rmtree(self.root, ignore_errors=True)

    def test_help_and_any_other_argument_start_nothing(self):
        cases = [
            (["--help"], 0),
            (["-h"], 0),
            (["headset.json"], 2),
            (["--help", "headset.json"], 2),
            (["--scenario=headset.json"], 2),
        ]
        for n, (args, status) in enumerate(cases):
            with self.subTest(args=args):
                demo = self.built(name="args-%d" % n, args=args)
                self.assertEqual(demo.end(STEP_WAIT), status, demo.tail())
                said = demo.output()
                self.assertIn("usage: ", said)
                for variable in ("CADRO_DEMO_SCENARIO=", "CADRO_DEMO_ROOT=", "CADRO_DEMO_ONCE=1",
                                 "CADRO_DEMO_PREBUILT=1", "CADRO_BUILD_DIR=", "CMAKE_BUILD_PARALLEL_LEVEL="):
                    self.assertIn(variable, said)
                for scenario in SHOWN:
                    self.assertIn(" " + scenario, said)
                if status == 2:
                    self.assertIn("run: run.sh takes no arguments (given: %s)\n" % " ".join(args), said)
                # Neither the set-up nor the build ran, and no root was made.
                self.assertNotIn("setup:", said)
                self.assertNotIn("build:", said)
                self.assertFalse(os.path.exists(os.path.join(self.folder, "steps")))
                self.assertFalse(os.path.exists(self.root))

    def test_relative_scenario_and_root_count_from_the_callers_folder(self):
        caller = os.path.join(self.folder, "caller")
        os.makedirs(caller)
        shutil.copy(os.path.join(SOURCE_DIR, "tools", "device_emulator", "scenarios", "camera.json"),
                    os.path.join(caller, "my.json"))
        demo = self.demo("./my.json", once=True, env={"CADRO_DEMO_ROOT": "demo-root"}, cwd=caller)
        self.assertEqual(demo.end(), 0, demo.tail())
        self.assertEqual(demo.shown_ids(), SHOWN["camera.json"], demo.tail())
        root = os.path.join(os.path.realpath(caller), "demo-root")
        self.assertIn("run: stopped; logs under %s\n" % root, demo.output())
        self.assertTrue(os.path.isfile(os.path.join(root, "device-requests.log")))
        self.assertFalse(os.path.exists(os.path.join(SOURCE_DIR, "demo-root")))

    def test_a_declared_device_still_missing_after_the_wait_fails_a_demo_run_once(self):
        # A device of a maker no family serves: the agent never lists it.
        with open(os.path.join(SOURCE_DIR, "tools", "device_emulator", "scenarios", "camera.json")) as f:
            scenario = json.load(f)
        scenario["devices"].append({"id": "stranger", "kind": "usb", "vendor_id": 4660, "product_id": 1,
                                    "serial": "NOBODY01", "ports": [5]})
        path = os.path.join(self.folder, "stranger.json")
        with open(path, "w") as f:
            json.dump(scenario, f)
        demo = self.demo(path, once=True)
        self.assertEqual(demo.end(), 1, demo.tail())
        self.assertIn("run: after 60 s the agent lists no device with the serial number NOBODY01\n", demo.output())
        self.assertEqual(demo.shown_ids(), SHOWN["camera.json"], demo.tail())

    def test_a_root_that_holds_files_no_demo_made_is_refused_and_kept(self):
        # A run.lock counts only as run.sh writes it: an empty one, or another program's, is the
        # user's own.
        cases = [
            ("no lock", {"notes.txt": "the user's own\n"}),
            ("an empty lock", {"notes.txt": "the user's own\n", "run.lock": ""}),
            ("another program's lock", {"notes.txt": "the user's own\n", "run.lock": "pid 4242\n"}),
        ]
        for n, (what, files) in enumerate(cases):
            with self.subTest(what):
                shutil.rmtree(self.root, ignore_errors=True)
                os.makedirs(self.root)
                for name, text in files.items():
                    with open(os.path.join(self.root, name), "w") as f:
                        f.write(text)
                demo = self.demo(once=True, name="refused-%d" % n)
                self.assertEqual(demo.end(), 1, demo.tail())
                self.assertIn("run: %s holds files and no demo made it" % os.path.realpath(self.root), demo.output())
                kept = {}
                for name in os.listdir(self.root):
                    with open(os.path.join(self.root, name)) as f:
                        kept[name] = f.read()
                self.assertEqual(kept, files)

    def test_a_scenario_the_emulator_refuses_is_told_with_its_reason(self):
        scenario = os.path.join(self.folder, "refused.json")
        with open(scenario, "w") as f:
            json.dump({"devices": [{"id": "cam", "kind": "usb", "vendor_id": "2b9a", "product_id": 336}]}, f)
        demo = self.demo(scenario, once=True)
        self.assertEqual(demo.end(), 1, demo.tail())
        said = demo.output()
        self.assertIn("run: the device emulator did not start:\n"
                      "  device-emulator: scenario error: devices[0] (cam): \"vendor_id\" must be an integer\n", said)
        self.assertNotIn("CadroAgent", said)

    def test_only_scenarios_that_show_their_devices_are_offered(self):
        # The Vortel library's scenario has no audio interfaces, so no box is announced of it and
        # no device is listed: it lies beside the library's tests.
        demo = self.demo("vortel.json", once=True)
        self.assertEqual(demo.end(), 1, demo.tail())
        said = demo.output().splitlines()
        self.assertIn("run: no scenario file %s/tools/device_emulator/scenarios/vortel.json" % SOURCE_DIR, said)
        offered = [line for line in said if line.startswith("run: the demo's scenarios: ")]
        self.assertEqual(len(offered), 1, said)
        self.assertEqual(sorted(offered[0][len("run: the demo's scenarios: "):].split()), sorted(SHOWN))
        self.assertEqual(sorted(f for f in os.listdir(os.path.join(SOURCE_DIR, "tools", "device_emulator", "scenarios"))
                                if f.endswith(".json")), sorted(SHOWN))

    def test_a_signal_ends_the_script_wherever_it_comes(self):
        # The headset's Bluetooth device comes after its family's delayed start: the wait for the
        # device list lasts seconds.
        cases = [
            ("it asks for the routes", "run: the device emulator (pid", signal.SIGTERM, 143),
            ("it waits for the device list", "run: asking GET /devices", signal.SIGTERM, 143),
            ("it waits for the device list", "run: asking GET /devices", signal.SIGINT, 130),
            ("the demo runs", UP, signal.SIGTERM, 143),
            # Its terminal closed.
            ("the demo runs", UP, signal.SIGHUP, 129),
        ]
        for n, (where, marker, sent, status) in enumerate(cases):
            with self.subTest(where=where, signal=sent.name):
                shutil.rmtree(self.root, ignore_errors=True)
                demo = self.demo("headset.json", name="signal-%d" % n)
                self.assertTrue(demo.wait_for(marker), demo.tail())
                programs = demo.programs()
                demo.process.send_signal(sent)
                self.assertEqual(demo.end(30), status, demo.tail())
                self.assert_stopped(demo, programs)
                self.assertEqual(demo.output().count("run: stopped"), 1, demo.tail())

    def test_ctrl_c_in_the_demos_terminal_stops_the_agent_before_the_devices_it_reads(self):
        # Ctrl-C reaches the terminal's whole process group: the programs as well as the script,
        # whose trap stops them in order, the emulator after the agent that reads its devices.
        demo = self.demo()
        self.assertTrue(demo.wait_for(UP), demo.tail())
        programs = demo.programs()
        os.killpg(demo.pid, signal.SIGINT)
        self.assertEqual(demo.end(30), 130, demo.tail())
        self.assert_stopped(demo, programs)
        with open(os.path.join(self.root, "user", "cadro", "CadroAgentLogs", "CadroBackEndLogs.log"),
                  errors="replace") as f:
            log = f.read()
        self.assertIn("Exiting main_app::run", log, "the agent's orderly end")
        for line in ("[Device bus] connection lost; every emulated device is removed",
                     "[HardwareDevice] Error while read!"):
            self.assertNotIn(line, log)

    def test_a_program_that_ends_unasked_is_named_and_ends_the_demo_with_1(self):
        cases = [
            ("the demo runs", UP, 2, signal.SIGKILL, "CadroAgent", "by signal SIGKILL (status 137)"),
            # SIGTERM ends the updater in order: a status, no signal.
            ("the demo runs", UP, 1, signal.SIGTERM, "CadroUpdater", "with status 0"),
            ("it waits for the device list", "run: asking GET /devices", 2, signal.SIGKILL, "CadroAgent",
             "by signal SIGKILL (status 137)"),
        ]
        for n, (where, marker, index, sent, name, how) in enumerate(cases):
            with self.subTest(where=where, program=name, signal=sent.name):
                shutil.rmtree(self.root, ignore_errors=True)
                demo = self.demo("headset.json", name="ended-%d" % n)
                self.assertTrue(demo.wait_for(marker), demo.tail())
                programs = demo.programs()
                self.assertEqual(len(programs), 4, demo.tail())
                os.kill(programs[index], sent)
                self.assertEqual(demo.end(60), 1, demo.tail())
                self.assertIn("run: %s (pid %d) ended %s while the demo ran; stopping the others"
                              % (name, programs[index], how), demo.output())
                self.assert_stopped(demo, programs)

    def test_a_root_too_long_for_the_updaters_socket_is_refused_before_anything_starts(self):
        def root_of(length):
            return os.path.join(self.folder, "r" * (length - len(self.folder) - 1))
        # 76 characters and the updater's service "run/com.harvenix.cadro.updater": 107.
        longest = root_of(76)
        self.assertEqual(len(longest + "/run/com.harvenix.cadro.updater"), 107)
        for length in (77, 87):
            with self.subTest(length=length):
                root = root_of(length)
                demo = self.demo(once=True, name="long-%d" % length, env={"CADRO_DEMO_ROOT": root})
                self.assertEqual(demo.end(60), 1, demo.tail())
                self.assertEqual(demo.output(),
                                 "run: the demo root %s has %d characters, more than the 76 with which the updater's "
                                 "socket run/com.harvenix.cadro.updater in it fits a socket's name; give "
                                 "CADRO_DEMO_ROOT a shorter path\n" % (root, length))
                self.assertFalse(os.path.exists(root), "the folder it made goes")
        # A root below folders that do not stand: each folder the start made goes with it.
        above = os.path.join(self.folder, "made", "above")
        root = os.path.join(above, "r" * (77 - len(above) - 1))
        demo = self.demo(once=True, name="long-below-new-folders", env={"CADRO_DEMO_ROOT": root})
        self.assertEqual(demo.end(60), 1, demo.tail())
        self.assertIn("run: the demo root %s has 77 characters" % root, demo.output())
        self.assertFalse(os.path.exists(os.path.join(self.folder, "made")), "the folders it made go")
        demo = self.demo(once=True, name="longest", env={"CADRO_DEMO_ROOT": longest})
        self.assertEqual(demo.end(), 0, demo.tail())
        self.assertEqual(demo.shown_ids(), SHOWN["camera.json"], demo.tail())

    def test_a_signal_during_the_set_up_or_the_build_stops_it_and_leaves_no_process(self):
        # Ctrl-C reaches the terminal's whole process group (a compiler's group of its own aside);
        # SIGTERM the script alone.
        set_up, build = "setup: all 107 packages present", "build: [1/980] Building CXX object"
        cases = [
            ("the set-up", set_up, "group", signal.SIGINT, 130),
            ("the set-up", set_up, "script", signal.SIGTERM, 143),
            ("the build", build, "group", signal.SIGINT, 130),
            ("the build", build, "script", signal.SIGTERM, 143),
        ]
        steps = os.path.join(self.folder, "steps")
        terminated, release = os.path.join(self.folder, "terminated"), os.path.join(self.folder, "release")
        for n, (where, marker, to, sent, status) in enumerate(cases):
            with self.subTest(where=where, signal=sent.name):
                for path in (steps, terminated, release):
                    if os.path.exists(path):
                        os.remove(path)
                shutil.rmtree(self.root, ignore_errors=True)
                demo = self.built(name="steps-%d" % n, **({"RUN_TEST_SET_UP": "done"} if where == "the build" else {}))
                self.assertTrue(demo.wait_for(marker, STEP_WAIT), demo.tail())
                self.assertTrue(eventually(lambda: os.path.exists(steps), STEP_WAIT), demo.tail())
                if to == "group":
                    os.killpg(demo.pid, sent)
                else:
                    demo.process.send_signal(sent)
                if where == "the build":
                    # A step slow to end keeps the root's lock until it has ended.
                    self.assertTrue(eventually(lambda: os.path.exists(terminated), STEP_WAIT), demo.tail())
                    second = self.demo(once=True, name="second-%d" % n)
                    self.assertEqual(second.end(STEP_WAIT), 1, second.tail())
                    self.assertIn("run: another demo runs under %s: run.sh pid %d"
                                  % (os.path.realpath(self.root), demo.pid), second.output())
                    self.assertIsNone(demo.process.poll())
                    with open(release, "w"):
                        pass
                self.assertEqual(demo.end(STEP_WAIT), status, demo.tail())
                self.assertEqual(demo.output().count("run: stopped"), 1, demo.tail())
                self.assertEqual(case_processes(self.folder), [])

    def test_a_killed_run_keeps_its_root_locked_until_its_build_has_ended(self):
        demo = self.built(RUN_TEST_SET_UP="done")
        self.assertTrue(demo.wait_for("build: [1/980]", STEP_WAIT), demo.tail())
        self.assertTrue(eventually(lambda: os.path.exists(os.path.join(self.folder, "steps")), STEP_WAIT), demo.tail())
        demo.process.kill()
        demo.end()
        second = self.demo(once=True, name="second")
        self.assertEqual(second.end(STEP_WAIT), 1, second.tail())
        said = second.output()
        self.assertIn("run: another demo runs under %s: run.sh pid %d, scenario camera.json"
                      % (os.path.realpath(self.root), demo.pid), said)
        self.assertIn("run: that run.sh has ended, but the build it started still runs", said)
        kill_case_processes(self.folder)
        self.assertTrue(eventually(lambda: not case_processes(self.folder)))
        lock = os.path.join(self.root, "run.lock")
        self.assertTrue(eventually(lambda: subprocess.run(["flock", "-n", lock, "true"]).returncode == 0))

    def test_a_failed_step_ends_the_script_with_its_status(self):
        demo = self.built(RUN_TEST_SET_UP="done", RUN_TEST_BUILD_STATUS="3")
        self.assertEqual(demo.end(STEP_WAIT), 3, demo.tail())
        self.assertIn("run: the build failed (status 3)", demo.output())
        self.assertNotIn("run: the device emulator", demo.output())
        self.assertEqual(case_processes(self.folder), [])

    def test_the_readme_client_examples_against_the_headset_demo(self):
        demo = self.demo("headset.json")
        self.assertTrue(demo.wait_for(UP), demo.tail())
        programs = demo.programs()

        # The name the headset is given is the name it gives back.
        named = client(self.root, "--count", "2", "SET", "/devices/%s/name" % HEADSET,
                       '{"@type": "type.googleapis.com/hvx.protocol.devices.Name", "name": "Desk"}')
        self.assertEqual(named.returncode, 0, named.stderr)
        self.assertEqual(messages(named.stdout)[1]["result"]["code"], "SUCCESS", named.stdout)
        # Its answer says what the headset holds, with the maximum, as the GET after it does.
        self.assertEqual(messages(named.stdout)[1]["payload"]["name"], "Desk", named.stdout)
        self.assertEqual(messages(named.stdout)[1]["payload"]["maxLen"], 60, named.stdout)
        asked = client(self.root, "--count", "2", "GET", "/devices/%s/name" % HEADSET)
        self.assertEqual(asked.returncode, 0, asked.stderr)
        self.assertEqual(messages(asked.stdout)[1]["payload"]["name"], "Desk", asked.stdout)
        self.assertEqual(messages(asked.stdout)[1]["payload"]["maxLen"], 60, asked.stdout)

        # One client at a time: a second one ends the first one's subscription, and the first says so.
        listening_output = os.path.join(self.folder, "listening.out")
        env = dict(os.environ, CADRO_ROOT=self.root)
        with open(listening_output, "w") as out:
            listening = subprocess.Popen([CLIENT, "--json", '{"verb": "SUBSCRIBE", "path": "/devices/arrival"}',
                                          "--timeout", "60"], env=env, stdout=out, stderr=subprocess.STDOUT)
        try:
            self.assertTrue(eventually(lambda: '"origin"' in open(listening_output).read()))
            other = client(self.root, "--count", "2", "GET", "/devices")
            self.assertEqual(other.returncode, 0, other.stderr)
            self.assertEqual(listening.wait(30), 4)
        finally:
            if listening.poll() is None:
                listening.kill()
                listening.wait()
        self.assertIn("cadro-api-client: the agent closed the connection", open(listening_output).read())

        demo.process.send_signal(signal.SIGTERM)
        self.assertEqual(demo.end(), 143, demo.tail())
        self.assert_stopped(demo, programs)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], *sys.argv[1:]], verbosity=2)
