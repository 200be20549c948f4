#!/usr/bin/python3
"""scripts/run.sh as a user runs it, on the programs the test build has built (CADRO_DEMO_PREBUILT:
no set-up, no second build), each demo in a root of its own under the temporary folder: what it
shows of each scenario, one demo a root at a time, what a killed run leaves, its signals, and the
README's client examples against the running demo.

  run_test.py NAME...   run the named tests (RunScriptTest.test_...)
Paths come from the environment: RUN_TEST_BUILD_DIR (the build folder); RUN_TEST_SCENARIO names
the scenario of test_the_demo_shows_every_device_its_scenario_declares.
"""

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

    def __init__(self, folder, root, scenario, once=False, name="run"):
        self.output_path = os.path.join(folder, name + ".out")
        env = dict(os.environ, CADRO_BUILD_DIR=BUILD_DIR, CADRO_DEMO_ROOT=root, CADRO_DEMO_PREBUILT="1",
                   CADRO_DEMO_SCENARIO=scenario, CADRO_DEMO_ONCE="1" if once else "0")
        for inherited in ("CADRO_ROOT", "CADRO_DEVICE_BUS"):
            env.pop(inherited, None)
        # A user's run of the auto-framing daemon logs into the temporary folder: the test's own.
        env["TMPDIR"] = os.path.join(folder, "tmp")
        os.makedirs(env["TMPDIR"], exist_ok=True)
        with open(self.output_path, "w") as out:
            self.process = subprocess.Popen([RUN_SH], env=env, stdout=out, stderr=subprocess.STDOUT,
                                            stdin=subprocess.DEVNULL, start_new_session=True)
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


class RunScriptTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="run-")
        self.root = os.path.join(self.folder, "root")
        self.demos = []

    def tearDown(self):
        for demo in self.demos:
            demo.kill_all()
        shutil.rmtree(self.folder, ignore_errors=True)

    def demo(self, scenario="camera.json", once=False, name="run"):
        demo = Demo(self.folder, self.root, scenario, once, name)
        self.demos.append(demo)
        return demo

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

    def test_a_root_that_holds_files_no_demo_made_is_refused_and_kept(self):
        os.makedirs(self.root)
        kept = os.path.join(self.root, "notes.txt")
        with open(kept, "w") as f:
            f.write("the user's own\n")
        demo = self.demo(once=True)
        self.assertEqual(demo.end(), 1, demo.tail())
        self.assertIn("run: %s holds files and no demo made it" % os.path.realpath(self.root), demo.output())
        self.assertEqual(sorted(os.listdir(self.root)), ["notes.txt"])

    def test_a_signal_ends_the_script_wherever_it_comes(self):
        # The headset's Bluetooth device comes after its family's delayed start: the wait for the
        # device list lasts seconds.
        cases = [
            ("it asks for the routes", "run: the device emulator (pid", signal.SIGTERM, 143),
            ("it waits for the device list", "run: asking GET /devices", signal.SIGTERM, 143),
            ("it waits for the device list", "run: asking GET /devices", signal.SIGINT, 130),
            ("the demo runs", UP, signal.SIGTERM, 143),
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

    def test_the_readme_client_examples_against_the_headset_demo(self):
        demo = self.demo("headset.json")
        self.assertTrue(demo.wait_for(UP), demo.tail())
        programs = demo.programs()

        # The name the headset is given is the name it gives back.
        named = client(self.root, "--count", "2", "SET", "/devices/%s/name" % HEADSET,
                       '{"@type": "type.googleapis.com/hvx.protocol.devices.Name", "name": "Desk"}')
        self.assertEqual(named.returncode, 0, named.stderr)
        self.assertEqual(messages(named.stdout)[1]["result"]["code"], "SUCCESS", named.stdout)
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
