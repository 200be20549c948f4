"""The updater framework as a parent runs it: FwuTestUpdater (the framework with a scripted
adapter) started with the write end of one pipe after -o and the read end of another after -i,
its output read to end of file and every line taken as JSON."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

UPDATER = os.environ["FWU_TEST_UPDATER"]


def hexa(data):
    return data.hex() if isinstance(data, bytes) else data.encode().hex()


class Run:
    """One finished run: exit status, the pipe's raw lines, the real stdout and stderr."""

    def __init__(self, status, raw, stdout, stderr, elapsed):
        self.status = status
        self.raw = raw
        self.stdout = stdout
        self.stderr = stderr
        self.elapsed = elapsed
        self.lines = raw.split(b"\n")
        assert self.lines[-1] == b"", "the last line ends with a line feed: %r" % raw[-80:]
        self.lines = self.lines[:-1]
        self.messages = [json.loads(line) for line in self.lines]
        # The capture's reader threads pass their last lines on while the task already reported
        # its result: the result's place among them is not fixed.
        self.captured = [line for line in self.lines if not line.startswith(b'{ "result"')]
        self.results = [m["result"] for m in self.messages if "result" in m]

    def of(self, key):
        return [m[key] for m in self.messages if key in m]


class Child:
    """A running updater. W and R in the arguments stand for the two pipe ends it gets."""

    def __init__(self, args, cwd=None, env=None, preexec=None):
        self.out_r, out_w = os.pipe()
        watch_r, self.watch_w = os.pipe()
        argv = [UPDATER] + [str(out_w) if a == "W" else str(watch_r) if a == "R" else a for a in args]
        self.started = time.monotonic()
        self.process = subprocess.Popen(argv, pass_fds=(out_w, watch_r), stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, cwd=cwd, env=env,
                                        preexec_fn=preexec(out_w) if preexec else None)
        os.close(out_w)
        os.close(watch_r)
        self.received = b""
        self.condition = threading.Condition()
        self.thread = threading.Thread(target=self.read_to_end)
        self.thread.start()

    def read_to_end(self):
        while True:
            chunk = os.read(self.out_r, 65536)
            with self.condition:
                self.received += chunk
                self.condition.notify_all()
            if not chunk:
                break
        os.close(self.out_r)

    def wait_for(self, predicate, limit=20):
        """Waits until the text received so far satisfies the predicate."""
        with self.condition:
            return self.condition.wait_for(lambda: predicate(self.received), limit)

    def close_watch(self):
        if self.watch_w >= 0:
            os.close(self.watch_w)
            self.watch_w = -1

    def finish(self, timeout=60):
        stdout, stderr = self.process.communicate(timeout=timeout)
        elapsed = time.monotonic() - self.started
        self.thread.join(timeout)
        self.close_watch()
        return Run(self.process.returncode, self.received, stdout, stderr, elapsed)


def run(*args, **kwargs):
    return Child(list(args), **kwargs).finish()


class CommandLineTest(unittest.TestCase):
    def test_no_arguments_is_a_missing_task_selector(self):
        r = run()
        self.assertEqual((r.status, r.stdout, r.raw), (1, b"> error: missing task selector\n", b""))

    def test_an_update_without_a_target_says_so_on_the_real_stdout_and_leaves_the_pipe_empty(self):
        for args in (["-u", "-o", "W"], ["-u", "-o", "W", "-t"], ["--update", "--output", "W", "-i", "R"]):
            r = run(*args)
            self.assertEqual((r.status, r.stdout, r.raw), (1, b"> error: missing target\n", b""), args)

    def test_a_descriptor_text_must_begin_with_a_number(self):
        r = run("-v", "-o", "STD")
        self.assertEqual((r.status, r.stdout), (1, b"> error: wrong file descriptor STD\n"))
        r = run("-u", "-t", "code:0", "-i", "x1")
        self.assertEqual((r.status, r.stdout), (1, b"> error: wrong file descriptor x1\n"))

    def test_a_descriptor_text_with_letters_after_its_number_is_that_number(self):
        def onto_5(w):
            return lambda: os.dup2(w, 5)
        r = run("-v", "-o", "5x", preexec=onto_5)
        self.assertEqual((r.status, r.raw), (0, b'{ "version": "9.8.7" }\n'))

    def test_a_version_query_without_a_target_reports_the_programs_own_version(self):
        r = run("-v", "-o", "W")
        self.assertEqual((r.status, r.raw, r.stdout), (0, b'{ "version": "9.8.7" }\n', b""))
        self.assertEqual(r.messages, [{"version": "9.8.7"}])
        r = run("-v", "-o", "W", "--target")
        self.assertEqual(r.messages, [{"version": "9.8.7"}])
        for console in ([], ["-o", "std"], ["-o", ""]):
            r = run("-v", *console)
            self.assertEqual((r.status, r.stdout), (0, b"> 9.8.7\n"), console)

    def test_output_off_reports_nothing_and_the_status_still_tells(self):
        self.assertEqual((lambda r: (r.status, r.stdout, r.stderr))(run("-v", "-o", "off")), (0, b"", b""))
        self.assertEqual((lambda r: (r.status, r.stdout, r.stderr))(run("-u", "-t", "code:1;progress:5", "-o", "off")),
                         (1, b"", b""))

    def test_both_selectors_run_the_update_and_no_firmware_means_no_check_and_an_empty_path(self):
        with tempfile.TemporaryDirectory() as cwd:
            r = run("-v", "-u", "-t", "args", "-o", "W", cwd=cwd)
        self.assertEqual(r.status, 0)
        self.assertEqual(r.of("stdout")[0], "firmware=")
        self.assertRegex(r.of("stdout")[1], r"^log=\d\d-\d\d-\d\d_\d\d-\d\d-\d\d_FwuTestUpdater\.log$")
        self.assertEqual(r.results, [0])

    def test_a_version_query_with_a_target_asks_the_adapter(self):
        r = run("-v", "-t", "version:" + hexa("3.1.4") + ";code:0", "-o", "W")
        self.assertEqual((r.status, r.messages), (0, [{"version": "3.1.4"}]))
        r = run("-v", "-t", "code:3", "-o", "W")
        self.assertEqual((r.status, r.messages), (1, [{"result": 3}]))


class LinesTest(unittest.TestCase):
    def update(self, script, *extra):
        return run("-u", "-t", script, "-o", "W", "-i", "R", *extra)

    def test_progress_and_result_lines(self):
        r = self.update("progress:-1;progress:0;progress:100;progress:-3;code:0")
        self.assertEqual(r.raw, b'{ "progress": -1 }\n{ "progress": 0 }\n{ "progress": 100 }\n'
                                b'{ "progress": -3 }\n{ "result": 0 }\n')
        self.assertEqual(r.status, 0)
        r = self.update("code:2")
        self.assertEqual((r.status, r.raw), (1, b'{ "result": 2 }\n'))

    def test_the_console_prints_progress_and_the_two_known_results(self):
        r = run("-u", "-t", "progress:42;progress:-1;progress:-2;progress:-3;code:0")
        self.assertEqual(r.stdout, b"> 42%\n> rebooting device\n> waiting for the device rebooting\n"
                                   b"> waiting for the device rebooting\n> finished: success!\n")
        self.assertEqual((lambda r: (r.status, r.stdout))(run("-u", "-t", "code:1")), (1, b"> finished: error!\n"))
        self.assertEqual((lambda r: (r.status, r.stdout))(run("-u", "-t", "code:2")), (1, b""))

    def test_captured_lines_are_cut_stripped_and_escaped(self):
        cases = [
            (b"a" * 3000 + b"\n", [b"a" * 1022, b"a" * 1022, b"a" * 956]),
            (b"abc\r\n", [b"abc"]),
            (b"a\rb\n", [b"ab"]),
            (b"\n", [b""]),
            (b'"\\\t\x1b\n', [b'\\"\\\\\\t\\u001b']),
            (b"\xff\n", [b"\xef\xbf\xbd"]),
            (b"caf\xc3\xa9\n", [b"caf\xc3\xa9"]),
            # A piece cut inside a character keeps the character whole for the next piece.
            (b"a" * 1021 + "\u20ac".encode() + b"\n", [b"a" * 1021, "\u20ac".encode()]),
        ]
        for printed, pieces in cases:
            r = self.update("hexout:" + hexa(printed))
            self.assertEqual(r.captured, [b'{ "stdout": "' + p + b'" }' for p in pieces], printed[:40])
            self.assertEqual(r.results, [0])
        self.assertEqual(self.update("hexout:" + hexa(b"\xff\n")).of("stdout"), ["\ufffd"])

    def test_what_the_process_writes_itself_to_descriptors_1_and_2_is_captured(self):
        r = self.update("write1:" + hexa("one\n") + ";write2:" + hexa("two\n") + ";hexerr:" + hexa("three\n"))
        self.assertEqual(sorted(r.captured), sorted([b'{ "stdout": "one" }', b'{ "stderr": "two" }',
                                                     b'{ "stderr": "three" }']))
        self.assertEqual((r.stdout, r.stderr), (b"", b""))

    def test_text_printed_before_the_channel_goes_to_the_first_destination(self):
        env = dict(os.environ, FWU_TEST_EARLY_PRINT="early text")
        r = run("-u", "-t", "print:late", "-o", "W", env=env)
        self.assertEqual(r.stdout, b"early text\n")
        self.assertEqual(r.of("stdout"), ["late"])

    def test_lines_printed_without_a_flush_arrive_while_the_task_still_runs(self):
        with tempfile.TemporaryDirectory() as folder:
            go = os.path.join(folder, "go")
            script = ";".join("print:line %d" % i for i in range(10)) + ";await:" + go
            child = Child(["-u", "-t", script, "-o", "W"])
            arrived = child.wait_for(lambda text: text.count(b"\n") >= 10)
            still_running = child.process.poll() is None
            open(go, "w").close()
            r = child.finish()
        self.assertTrue(arrived)
        self.assertTrue(still_running)
        self.assertEqual(r.lines, [b'{ "stdout": "line %d" }' % i for i in range(10)] + [b'{ "result": 0 }'],
                         "all ten were sent before the task ended")
        self.assertEqual(r.status, 0)

    def test_with_the_channel_on_descriptor_1_or_2_each_line_reaches_it_once(self):
        def channel_text(r, fd):
            return r.stdout if fd == "1" else r.stderr
        for fd in ("1", "2"):
            r = run("-u", "-t", "print:hello;write2:" + hexa("err\n") + ";progress:5", "-o", fd)
            text = channel_text(r, fd)
            lines = text.split(b"\n")
            self.assertEqual(sorted(lines), sorted([b'{ "stdout": "hello" }', b'{ "stderr": "err" }',
                                                    b'{ "progress": 5 }', b'{ "result": 0 }', b""]), fd)
            self.assertEqual(r.status, 0)

    def test_a_version_with_a_quotation_mark_and_a_line_feed_is_one_line(self):
        version = 'a"b\nc\\d\xff'.encode("latin-1")
        r = run("-v", "-t", "version:" + hexa(version), "-o", "W")
        self.assertEqual(r.lines, [b'{ "version": "a\\"b\\nc\\\\d\xef\xbf\xbd" }'])
        self.assertEqual(r.messages, [{"version": 'a"b\nc\\d\ufffd'}])

    def test_progress_from_several_threads_comes_in_whole_lines(self):
        r = self.update("threads:4:500;print:done")
        progress = r.of("progress")
        self.assertEqual(len(progress), 2000)
        self.assertEqual(sorted(progress), sorted([i % 101 for i in range(500)] * 4))
        self.assertEqual((r.of("stdout"), r.results), (["done"], [0]))

    def test_an_exception_leaving_the_task_is_printed_and_gives_no_result(self):
        for script in ("throw:bad thing", "fail:bad thing", "print:x;throw:bad thing"):
            r = self.update(script)
            self.assertEqual(r.status, 1, script)
            self.assertEqual(r.of("stdout")[-1], "> error: bad thing", script)
            self.assertEqual(r.of("result"), [], script)
        r = run("-v", "-t", "throw:no version", "-o", "W")
        self.assertEqual((r.status, r.messages), (1, [{"stdout": "> error: no version"}]))


class WatchdogTest(unittest.TestCase):
    def test_a_parent_that_goes_away_ends_the_update_with_status_1_at_once(self):
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "u.log")
            slowest = 0.0
            for attempt in range(100):
                child = Child(["-u", "-t", "loggers:4;print:running;pause:10000", "-o", "W", "-i", "R", "-l", log])
                self.assertTrue(child.wait_for(lambda text: b"running" in text), attempt)
                closed = time.monotonic()
                child.close_watch()
                child.process.wait(timeout=10)
                slowest = max(slowest, time.monotonic() - closed)
                r = child.finish()
                self.assertEqual(r.status, 1, attempt)
                self.assertEqual(r.of("result"), [], attempt)
            # The end comes with the parent's going, long before the task's 10 s pause would end
            # (a bound that a loaded machine keeps).
            self.assertLess(slowest, 5.0)
            # The logger flushed its file before the end: complete lines only.
            with open(log, "rb") as f:
                text = f.read()
            self.assertTrue(text.endswith(b"\n"))
            self.assertRegex(text.split(b"\n")[-2], rb"^thread \d line \d+$")

    def test_data_in_the_watched_pipe_is_no_hang_up(self):
        child = Child(["-u", "-t", "pause:700;code:0", "-o", "W", "-i", "R"])
        os.write(child.watch_w, b"x" * 1000)
        r = child.finish()
        self.assertEqual((r.status, r.messages), (0, [{"result": 0}]))

    def test_a_task_that_ends_at_once_does_not_wait_for_the_watchdog(self):
        # Against the same task without a watchdog: the watchdog's 200 ms poll must not be waited
        # out, whatever the machine's load adds to both.
        alone = [run("-u", "-t", "code:0", "-o", "W").elapsed for _ in range(5)]
        times = [run("-u", "-t", "code:0", "-o", "W", "-i", "R").elapsed for _ in range(5)]
        self.assertLess(min(times), min(alone) + 0.15, (times, alone))

    def test_a_watched_descriptor_that_is_not_open_is_a_parent_gone(self):
        r = run("-u", "-t", "pause:20000", "-o", "W", "-i", "77")
        self.assertEqual((r.status, r.messages), (1, []))
        self.assertLess(r.elapsed, 10)


class RefusedThreadTest(unittest.TestCase):
    """The thread gate preloaded into the program, as under a task limit that the program shares
    with its parent: the gate's file, there at the start, refuses every start while empty and only
    the n-th one when it holds n. The updaters' clock runs at 1 %, so that the framework's wait
    for its threads (10 s on that clock) lasts 100 ms."""

    def setUp(self):
        self.root = tempfile.mkdtemp()
        os.makedirs(os.path.join(self.root, "local"))
        with open(os.path.join(self.root, "local", "cadro-features.cfg"), "w") as f:
            f.write("fwu_time_percent = 1\n")
        self.gate = os.path.join(self.root, "thread-gate")

    def tearDown(self):
        shutil.rmtree(self.root)

    def gated(self, text, *args):
        with open(self.gate, "w") as f:
            f.write(text)
        env = dict(os.environ, CADRO_ROOT=self.root, LD_PRELOAD=os.environ["CADRO_THREAD_GATE_PRELOAD"],
                   CADRO_THREAD_GATE=self.gate)
        return run(*args, env=env)

    def test_each_of_the_frameworks_threads_refused_once_is_waited_for(self):
        for n in (1, 2, 3):
            for task in (["-u", "-t", "progress:50"], ["-v", "-t", "version:312e32"]):
                r = self.gated(str(n), *task, "-o", "W", "-i", "R")
                self.assertTrue(os.path.exists(self.gate + ".refused"), (n, task))
                os.remove(self.gate + ".refused")
                wanted = [{"progress": 50}, {"result": 0}] if task[0] == "-u" else [{"version": "1.2"}]
                self.assertEqual((r.status, r.messages), (0, wanted), (n, task))

    def test_a_thread_refused_all_the_while_is_named_to_the_parent_and_ends_the_task(self):
        refused = "the %s (Resource temporarily unavailable)"
        cases = [
            ("", "watch of the parent's pipe", ["-i", "R"]),
            # Without a watchdog the capture's reader is the first thread.
            ("", "capture of standard output", []),
        ]
        for gate, thread, watch in cases:
            for task in (["-u", "-t", "progress:50"], ["-v", "-t", "version:312e32"]):
                r = self.gated(gate, *task, "-o", "W", *watch)
                text = refused % thread
                self.assertEqual(r.status, 1, (thread, task))
                self.assertIn({"no_thread": text}, r.messages, (thread, task))
                self.assertEqual(r.of("result") + r.of("version") + r.of("progress"), [], (thread, task))
                self.assertIn(b"> error: no thread for " + text.encode() + b"\n", r.stdout + r.raw, (thread, task))

    def test_on_the_console_the_refusal_is_the_error_line(self):
        r = self.gated("", "-u", "-t", "progress:50", "-i", "R")
        self.assertEqual(r.status, 1)
        self.assertEqual(r.stdout, b"> error: no thread for the watch of the parent's pipe (Resource temporarily "
                                   b"unavailable)\n")


class LocationTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.local = os.path.join(self.root, "local")
        self.updates = os.path.join(self.local, "cadro", "Updates")
        os.makedirs(self.updates)
        os.makedirs(os.path.join(self.root, "local", "cadro", "UpdatesOld"))
        self.app = os.path.join(self.root, "apps", "Cadro.app", "Contents", "MacOS", "Cadro")
        os.makedirs(os.path.dirname(self.app))
        open(self.app, "w").close()
        open(os.path.join(self.updates, "f.bin"), "w").close()
        self.env = dict(os.environ, CADRO_ROOT=self.root)

    def tearDown(self):
        shutil.rmtree(self.root)

    def update(self, firmware, cwd=None):
        return run("-u", "-t", "code:0", "-f", firmware, "-o", "W", "-i", "R", env=self.env, cwd=cwd or self.root)

    def refusal(self, install=False):
        return ("> error: Create cadro-features.cfg file in '%s' with local_update_enabled=true entry or %smove "
                "the FW file to '%s'" % (self.local, "install Cadro and " if install else "", self.updates))

    def assert_passes(self, r, what):
        self.assertEqual((r.status, r.messages), (0, [{"result": 0}]), what)

    def assert_refused(self, r, what, install=False):
        self.assertEqual(r.status, 1, what)
        self.assertEqual(r.lines, [b'{ "stdout": "' + self.refusal(install).encode() + b'" }'], what)

    def test_firmware_in_the_updates_folder_passes_and_anything_else_is_refused(self):
        cases = [
            (os.path.join(self.updates, "f.bin"), None, True),
            (os.path.join(self.updates, "missing.bin"), None, True),
            (os.path.join(self.updates, "sub", "..", "f.bin"), None, True),
            (os.path.join(self.local, "cadro", "UpdatesOld", "f.bin"), None, False),
            (os.path.join(self.updates, "..", "f.bin"), None, False),
            (self.updates, None, False),
            ("/tmp/f.bin", None, False),
            ("f.bin", self.updates, True),
            ("local/cadro/Updates/f.bin", self.root, True),
            ("f.bin", self.root, False),
            ("../Updates/f.bin", os.path.join(self.local, "cadro", "UpdatesOld"), True),
        ]
        for firmware, cwd, passes in cases:
            r = self.update(firmware, cwd)
            if passes:
                self.assert_passes(r, (firmware, cwd))
            else:
                self.assert_refused(r, (firmware, cwd))

    def test_a_link_in_the_updates_folder_is_judged_by_its_own_path(self):
        link = os.path.join(self.root, "link")
        os.symlink(self.updates, link)
        self.assert_refused(self.update(os.path.join(link, "f.bin")), "a link outside")

    def test_the_switch_is_the_plain_text_anywhere_in_the_features_file(self):
        outside = os.path.join(self.root, "elsewhere.bin")
        cases = [
            ("local_update_enabled=true", True),
            ("x local_update_enabled=true", True),
            ("# local_update_enabled=true\n", True),
            ("a = b\nlocal_update_enabled=truely\n", True),
            ("local_update_enabled=TRUE", False),
            ("local_update_enabled = true", False),
            ("", False),
        ]
        for text, passes in cases:
            with open(os.path.join(self.local, "cadro-features.cfg"), "w") as f:
                f.write(text)
            r = self.update(outside)
            if passes:
                self.assert_passes(r, text)
            else:
                self.assert_refused(r, text)

    def test_without_the_application_the_text_says_to_install_it_first(self):
        os.remove(self.app)
        self.assert_refused(self.update(os.path.join(self.updates, "f.bin")), "in Updates", install=True)
        with open(os.path.join(self.local, "cadro-features.cfg"), "w") as f:
            f.write("local_update_enabled=true")
        self.assert_passes(self.update("/tmp/anything.bin"), "switched on")

    def test_no_firmware_skips_the_check(self):
        os.remove(self.app)
        self.assert_passes(run("-u", "-t", "code:0", "-o", "W", env=self.env), "no -f")


if __name__ == "__main__":
    unittest.main()
