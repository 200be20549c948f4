#!/usr/bin/env python3
"""The Drosk HID library end to end: a small host program, built against the installed header
and library alone, drives the emulated dock (the device emulator, another process) over the
device bus. The checks read the dock's report log, every report in hex as it crossed, and
compare it with values written out here from the dock's packet tables; the CRC comes from
python's own binascii.

  host_test.py --build BUILD_DIR OUT_DIR     install the library's SDK and compile the host
  host_test.py NAME...                       run the named tests (HostTest.test_...)
Paths come from the environment: DROSK_BUILD_DIR, DROSK_HOST_DIR, DROSK_EMULATOR,
DROSK_SCENARIO, DROSK_AGENT_DIR.
"""

import binascii
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

WAIT = 30.0  # seconds for any awaited state; generous for a loaded machine


def crc(data):
    return binascii.crc_hqx(bytes(data), 0xFFFF)


def build_host(build_dir, out_dir):
    """Installs the SDK component into out_dir and compiles the host there against it."""
    if os.path.isdir(out_dir):
        shutil.rmtree(out_dir)
    os.makedirs(out_dir)
    prefix = os.path.join(out_dir, "sdk")
    subprocess.run(["cmake", "--install", build_dir, "--component", "drosk_hid_sdk", "--prefix", prefix],
                   check=True, stdout=subprocess.DEVNULL)
    libdir = next(os.path.join(prefix, d) for d in ("lib", "lib64", "lib/x86_64-linux-gnu")
                  if os.path.exists(os.path.join(prefix, d, "libhvx_hid_library.so")))
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "host", "drosk_host.cpp")
    subprocess.run([os.environ.get("CXX", "c++"), "-std=c++20", "-O1", "-pthread", "-I", os.path.join(prefix, "include"),
                    source, "-L", libdir, "-lhvx_hid_library", "-Wl,-rpath," + libdir,
                    "-o", os.path.join(out_dir, "drosk_host")], check=True)


class Emulator:
    """The device emulator with the dock's scenario, its control socket and its report log."""

    def __init__(self, folder, tde=None, soc=None):
        self.folder = folder
        self.log_path = os.path.join(folder, "reports.log")
        with open(os.environ["DROSK_SCENARIO"]) as f:
            scenario = json.load(f)
        for device in scenario["devices"]:
            drosk = device.get("drosk")
            if drosk is None:
                continue
            drosk["report_log"] = self.log_path
            drosk.update((tde if drosk["interface"] == "tde" else soc) or {})
        self.bus = os.path.join(folder, "bus.sock")
        self.control_path = os.path.join(folder, "control.sock")
        scenario_path = os.path.join(folder, "scenario.json")
        with open(scenario_path, "w") as f:
            json.dump(scenario, f)
        self.process = subprocess.Popen([os.environ["DROSK_EMULATOR"], "--scenario", scenario_path, "--socket", self.bus,
                                         "--control", self.control_path], stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if "ready" not in line:
            raise RuntimeError("the emulator did not start: " + line)

    def command(self, **members):
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(WAIT)
            s.connect(self.control_path)
            s.sendall((json.dumps(members) + "\n").encode())
            reply = b""
            while not reply.endswith(b"\n"):
                chunk = s.recv(65536)
                if not chunk:
                    break
                reply += chunk
        answer = json.loads(reply)
        if not answer.get("ok"):
            raise RuntimeError("control command refused: " + reply.decode())
        return answer

    def dock(self, device, **members):
        return self.command(cmd="personality", device=device, **members)

    def reports(self, iface=None, direction=None):
        """[(iface, dir, bytes)] in the order they crossed."""
        out = []
        if not os.path.exists(self.log_path):
            return out
        with open(self.log_path) as f:
            for line in f:
                parts = line.split()
                if len(parts) != 3:
                    continue
                if (iface is None or parts[0] == iface) and (direction is None or parts[1] == direction):
                    out.append((parts[0], parts[1], bytes.fromhex(parts[2])))
        return out

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=WAIT)
        self.process.stdout.close()


class Host:
    """The host program; every line it prints is kept."""

    def __init__(self, bus=None, timings=None):
        env = dict(os.environ)
        env.pop("CADRO_DEVICE_BUS", None)
        env.pop("HVX_HID_LIBRARY_TIMINGS", None)
        if bus:
            env["CADRO_DEVICE_BUS"] = bus
        if timings:
            env["HVX_HID_LIBRARY_TIMINGS"] = timings
        self.process = subprocess.Popen([os.path.join(os.environ["DROSK_HOST_DIR"], "drosk_host")], env=env,
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.lines = []
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def wait_for(self, predicate, what):
        """The first line that satisfies predicate, waiting for it."""
        deadline = time.monotonic() + WAIT
        with self.changed:
            while True:
                for line in self.lines:
                    if predicate(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no line " + what + " in:\n" + "\n".join(self.lines[-40:]))
                self.changed.wait(left)

    def wait_line(self, text):
        return self.wait_for(lambda l: l == text, repr(text))

    def wait_prefix(self, prefix):
        return self.wait_for(lambda l: l.startswith(prefix), repr(prefix + "..."))

    def request(self, line, prefix):
        """Sends a command and returns the n-th new line with the prefix it answers with."""
        count = len(self.all(prefix))
        self.send(line)
        deadline = time.monotonic() + WAIT
        with self.changed:
            while len([l for l in self.lines if l.startswith(prefix)]) <= count:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no answer to " + line)
                self.changed.wait(left)
            return [l for l in self.lines if l.startswith(prefix)][count]

    def sent_id(self, line):
        return int(self.request(line, "sent ").split()[1])

    def all(self, prefix=""):
        with self.changed:
            return [l for l in self.lines if l.startswith(prefix)]

    def logs(self, tag):
        return [l[len("log " + tag + " "):] for l in self.all("log " + tag + " ")]

    def connect(self):
        self.send("connect")
        return self.wait_prefix("connect ")

    def stop(self):
        try:
            self.send("quit")
        except BrokenPipeError:
            pass
        self.process.wait(timeout=WAIT)
        self.reader.join(WAIT)


def wait_until(condition, what):
    deadline = time.monotonic() + WAIT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("never: " + what)
        time.sleep(0.005)


def packet_fields(report):
    """Report id, status, HID ID, length, payload of a transport packet."""
    length = report[3] | report[4] << 8
    return report[0], report[1], report[2], length, report[5:5 + length]


def host_data_packets(emulator):
    return [r for _, _, r in emulator.reports("soc", "host") if r[0] == 0x40 and r[1] == 0x00]


def session_chunks(emulator):
    """The host's data chunks (session type 2) as (header fields, transport length, payload)."""
    out = []
    for report in host_data_packets(emulator):
        _, _, _, length, payload = packet_fields(report)
        if len(payload) >= 12 and payload[2] == 2:
            out.append((struct.unpack("<HBIIB", payload[:12]), length, payload[12:]))
    return out


class HostTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="drosk-host-")
        self.emulator = None
        self.host = None

    def tearDown(self):
        if self.host:
            self.host.stop()
        if self.emulator:
            self.emulator.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, tde=None, soc=None, timings=None):
        self.emulator = Emulator(self.folder, tde, soc)
        self.host = Host(self.emulator.bus, timings)
        return self.host

    def assert_every_host_packet_checks(self):
        reports = [r for _, _, r in self.emulator.reports("soc", "host")]
        self.assertTrue(reports)
        for p in reports:
            self.assertEqual(p[0], 0x40)
            length = int.from_bytes(p[3:5], "little")
            self.assertEqual(crc(p[1:5 + length]), int.from_bytes(p[5 + length:7 + length], "little"), p.hex())

    def test_crc_of_the_check_text(self):
        self.assertEqual(crc(b"123456789"), 0x29B1)

    def test_connects_and_reads_the_attributes_in_order(self):
        host = self.start(tde={"ready_after": 2})
        self.assertEqual(host.connect(), "connect 0")
        requests = [r for _, _, r in self.emulator.reports("tde", "host")]
        for r in requests:
            self.assertEqual(len(r), 41)
            self.assertEqual(r[0], 0x28)
            self.assertEqual(r[2:], bytes(39))
        self.assertEqual([r[1] for r in requests], [0x18, 0x18, 0x18, 0x16, 0x01, 0x1B, 0x19, 0x1A])
        # The dock's replies as it laid them out: STM bytes 5-8, Android bytes 5-9.
        replies = {r[1]: r for _, _, r in self.emulator.reports("tde", "dock")}
        self.assertEqual(replies[0x01][5:9], bytes([0x34, 0x12, 0x02, 0x01]))
        self.assertEqual(replies[0x1B][5:10], bytes([0x01, 0x00, 0x0A, 0x00, 0x0D]))
        self.assertEqual(replies[0x19][4:6], bytes([1, 2]))
        host.send("attributes")
        host.wait_prefix("attribute 4 ")
        self.assertEqual(host.all("attribute "), ["attribute 0 DRK0001", "attribute 1 1.2.4660", "attribute 2 Harvenix Rooms",
                                                  "attribute 3 GRAPHITE", "attribute 4 13.10.1"])
        self.assertIn("SOC not ready, retrying ... (90)", host.logs("TRC"))
        self.assertIn("Using Library version : 3.0.7", host.logs("INF"))

    def test_absent_attributes_and_a_service_provider_announced_later(self):
        host = self.start(tde={"color": 5, "service_provider": ""})
        self.assertEqual(host.connect(), "connect 0")
        self.assertIn("Empty Service provider", host.logs("WRN"))
        host.send("attributes")
        host.wait_prefix("attribute 4 ")
        self.assertIn("attribute 3 -", host.all("attribute "))
        self.assertIn("attribute 2 -", host.all("attribute "))
        self.emulator.dock("dock_tde", action="set", attribute="service_provider", value="Acme")
        self.emulator.dock("dock_tde", action="notify", command_id=0x1A)
        host.wait_line("changed 2")
        before = len(host.all("attribute "))
        host.send("attributes")
        wait_until(lambda: len(host.all("attribute ")) == before + 5, "the attributes again")
        self.assertEqual(host.all("attribute 2 ")[-1], "attribute 2 Acme")

    def test_a_dock_never_ready_is_given_up(self):
        host = self.start(tde={"ready_after": -1}, timings="ready_pause=2")
        self.assertEqual(host.connect(), "connect 1")
        countdown = [l for l in host.logs("TRC") if l.startswith("SOC not ready, retrying ... (")]
        self.assertEqual(countdown, ["SOC not ready, retrying ... (%d)" % n for n in range(90, 0, -1)])
        self.assertIn("SOC is not ready after many retries, give up..", host.logs("DBG"))
        self.assertIn("SoC is not ready..!", host.logs("ERR"))
        self.assertEqual(len(self.emulator.reports("tde", "host")), 90)
        self.assertEqual(self.emulator.reports("soc"), [])

    def test_commands_go_in_checked_chunks_of_1006_bytes(self):
        host = self.start(soc={"echo": False})
        self.assertEqual(host.connect(), "connect 0")
        first = host.sent_id("send_size 2500")
        host.wait_line("result %d 2" % first)
        # By the time of the outcome the dock had sent its third session ACK.
        acks = []
        for _, _, r in self.emulator.reports("soc", "dock"):
            if r[0] == 0x41:
                _, _, _, length, payload = packet_fields(r)
                if length >= 12 and payload[2] == 1:
                    acks.append(struct.unpack("<HBBHI", payload[:10]))
        chunks = session_chunks(self.emulator)
        self.assertEqual([(h[1], h[2], h[3], h[4]) for h, _, _ in chunks], [(2, 3, 1, 0), (2, 3, 2, 0), (2, 3, 3, 0)])
        self.assertEqual([len(p) for _, _, p in chunks], [1006, 1006, 488])
        self.assertEqual([length for _, length, _ in chunks], [1018, 1018, 500])
        self.assertEqual(b"".join(p for _, _, p in chunks), bytes(ord("a") + i % 26 for i in range(2500)))
        message_id = chunks[0][0][0]
        self.assertEqual([(a[3], a[4]) for a in acks], [(message_id, 1), (message_id, 2), (message_id, 3)])

        second = host.sent_id("send_size 1007")
        host.wait_line("result %d 2" % second)
        chunks = session_chunks(self.emulator)[3:]
        self.assertEqual([(h[2], h[3], len(p)) for h, _, p in chunks], [(2, 1, 1006), (2, 2, 1)])
        self.assertNotEqual(chunks[0][0][0], message_id)

        empty = host.sent_id("send ")
        self.assertNotEqual(empty, 0)
        last = host.sent_id("send_text z")
        host.wait_line("result %d 2" % last)
        self.assertEqual([l for l in host.all("result ") if l.split()[1] == str(empty)], [])
        self.assertEqual(len({first, second, empty, last}), 4)
        self.assert_every_host_packet_checks()

    def test_fetched_packets_are_acknowledged_or_refused(self):
        host = self.start(soc={"echo": False})
        self.assertEqual(host.connect(), "connect 0")
        self.emulator.dock("dock_soc", action="send", text="hello")
        host.wait_line("receive " + b"hello".hex())
        reports = self.emulator.reports("soc")
        notice = next(i for i, (_, d, r) in enumerate(reports) if d == "dock" and r[:2] == b"\x42\x04")
        fetched = next(i for i in range(notice, len(reports)) if reports[i][2][0] == 0x41)
        p = reports[fetched][2]
        length = p[3] | p[4] << 8
        self.assertEqual(p[2], 0x01)
        self.assertEqual(crc(p[1:5 + length]), int.from_bytes(p[5 + length:7 + length], "little"))
        after = next(r for _, d, r in reports[fetched + 1:] if d == "host")
        self.assertEqual(after, bytes.fromhex("40 01 01 00 00 44 C5"))

        self.emulator.dock("dock_soc", action="fault", fault="bad_crc")
        self.emulator.dock("dock_soc", action="send", text="world")
        wait_until(lambda: any(r == bytes.fromhex("40 03 01 00 00 2C 28") for _, _, r in self.emulator.reports("soc", "host")),
                   "the host's NACK")
        reports = self.emulator.reports("soc")
        bad = max(i for i, (_, d, r) in enumerate(reports) if d == "dock" and r[0] == 0x41)
        self.assertEqual(next(r for _, d, r in reports[bad + 1:] if d == "host"), bytes.fromhex("40 03 01 00 00 2C 28"))
        # The host may write its log line after the NACK has gone out.
        wait_until(lambda: "Invalid Data packet received, CRC Mismatch" in host.logs("ERR"), "the CRC log line")
        # The dock gives that message up; the next one arrives, and nothing came in between.
        self.emulator.dock("dock_soc", action="send", text="again")
        host.wait_line("receive " + b"again".hex())
        self.assertEqual(host.all("receive "), ["receive " + b"hello".hex(), "receive " + b"again".hex()])
        self.assert_every_host_packet_checks()

    def test_a_two_chunk_dock_message_is_acknowledged_and_delivered_once(self):
        host = self.start(soc={"echo": False})
        self.assertEqual(host.connect(), "connect 0")
        message = bytes((i * 13) & 0xFF for i in range(1500))
        self.emulator.dock("dock_soc", action="send", data=message.hex(), message_id=0x1234)
        host.wait_line("receive " + message.hex())
        session_acks = [packet_fields(r)[4] for r in host_data_packets(self.emulator)]
        self.assertEqual(session_acks, [bytes.fromhex("02 00 01 01 34 12 01 00 00 00 00 00"),
                                        bytes.fromhex("02 00 01 01 34 12 02 00 00 00 00 00")])
        time_line = len(host.all())
        self.emulator.dock("dock_soc", action="send", text="next")
        host.wait_line("receive " + b"next".hex())
        self.assertEqual(len(host.all("receive ")), 2)
        self.assertGreater(len(host.all()), time_line)
        self.assert_every_host_packet_checks()

    def test_a_full_queue_refuses_and_the_waiting_commands_go_later_in_order(self):
        host = self.start(soc={"echo": False}, timings="ack_wait=120000")
        self.assertEqual(host.connect(), "connect 0")
        self.emulator.dock("dock_soc", action="fault", fault="hold_ack")
        ids = [host.sent_id("send_text first")]
        wait_until(lambda: len(host_data_packets(self.emulator)) == 1, "the first command on the wire")
        ids += [host.sent_id("send_text c%d" % n) for n in range(1, 17)]
        refused = host.request("send_text refused", "sent ")
        self.assertEqual(refused, "sent 0")
        lines = host.all()
        self.assertIn("result 0 3", lines)
        self.assertLess(lines.index("result 0 3"), lines.index("sent 0"))
        self.assertIn("Queue full", host.logs("ERR"))
        self.emulator.dock("dock_soc", action="release")
        host.wait_line("result %d 2" % ids[-1])
        results = [l for l in host.all("result ") if l != "result 0 3"]
        self.assertEqual(results, ["result %d 2" % i for i in ids])
        self.assertNotIn(0, ids)
        self.assertEqual(len(set(ids)), len(ids))
        received = self.emulator.dock("dock_soc", action="state")["received"]
        self.assertEqual([bytes.fromhex(m).decode() for m in received], ["first"] + ["c%d" % n for n in range(1, 17)])

    def test_a_refusing_dock_fails_the_command_and_a_passing_fault_does_not(self):
        host = self.start(soc={"echo": False}, timings="ack_wait=300")
        self.assertEqual(host.connect(), "connect 0")
        cases = [  # fault, firings, outcome, host data packets of the command, log line
            ("nack", -1, 3, 6, ("DBG", "NACK packet received")),
            ("wrong_session_ack", 1, 3, 1, ("DBG", "Session ACK received is incorrect")),
            ("stale_session_ack", 1, 2, 1, ("WRN", "Dropping Session ACK of another message")),
            ("no_ack", 1, 2, 2, ("WRN", "Timeout.. No ACK received!")),
            ("wrong_hid_id", 1, 2, 2, ("ERR", "CRC or HID-ID Mismatch in ACK")),
            ("read_error", 1, 2, 1, ("WRN", "Failed to read: 6, retrying.. (5)")),
        ]
        for fault, count, outcome, packets, (tag, logged) in cases:
            with self.subTest(fault=fault):
                self.emulator.dock("dock_soc", action="fault", fault=fault, count=count)
                before = len(host_data_packets(self.emulator))
                request = host.sent_id("send_text " + fault)
                host.wait_line("result %d %d" % (request, outcome))
                self.emulator.dock("dock_soc", action="clear")
                wait_until(lambda: len(host_data_packets(self.emulator)) >= before + packets, "the command's packets")
                chunks = [r for r in host_data_packets(self.emulator)[before:] if packet_fields(r)[4][2] == 2]
                self.assertEqual(len(chunks), packets)
                self.assertTrue(any(l.startswith(logged) for l in host.logs(tag)), logged)
        self.assert_every_host_packet_checks()

    def test_a_command_waits_for_the_connection_and_without_one_is_dropped(self):
        host = self.start(soc={"echo": False})
        early = host.sent_id("send_text early")
        self.assertEqual(host.connect(), "connect 0")
        host.wait_line("result %d 2" % early)
        lines = host.all()
        self.assertLess(lines.index("connect 0"), lines.index("result %d 2" % early))
        host.stop()
        self.host = None

        # A dock whose TDE is missing: the connection fails once; commands are never sent and
        # are dropped without an outcome when the controller goes.
        self.emulator.command(cmd="unplug", device="dock_tde")
        host = self.host = Host(self.emulator.bus)
        self.assertEqual(host.connect(), "connect 1")
        dropped = host.sent_id("send_text never")
        host.send("destroy")
        host.wait_prefix("destroyed ")
        self.assertEqual(host.all("connect "), ["connect 1"])
        self.assertEqual([l for l in host.all("result ") if l.split()[1] == str(dropped)], [])
        self.assertIn("Failed to open TDE device : 3", host.logs("ERR"))

    def test_destruction_during_a_session_ack_wait_reports_failed_first(self):
        host = self.start(soc={"echo": False})
        self.assertEqual(host.connect(), "connect 0")
        self.emulator.dock("dock_soc", action="fault", fault="no_session_ack")
        request = host.sent_id("send_text waiting")
        wait_until(lambda: any(r[:2] == b"\x42\x01" for _, _, r in self.emulator.reports("soc", "dock")), "the dock's ACK")
        host.send("destroy")
        host.wait_prefix("destroyed ")
        lines = host.all()
        self.assertIn("result %d 3" % request, lines)
        self.assertLess(lines.index("result %d 3" % request), lines.index(host.all("destroyed ")[0]))

    def test_destruction_during_the_ready_wait_returns_within_a_second(self):
        host = self.start(tde={"ready_after": -1})
        host.send("connect")
        host.wait_line("log TRC SOC not ready, retrying ... (90)")
        host.send("destroy")
        took = int(host.wait_prefix("destroyed ").split()[1])
        self.assertLess(took, 1000)
        self.assertEqual(host.all("connect "), [])

    def test_the_native_backend_finds_no_dock_here(self):
        if os.path.isdir("/sys/class/hidraw") and os.listdir("/sys/class/hidraw"):
            self.skipTest("this machine has HID devices")
        self.host = Host(bus=None)
        self.assertEqual(self.host.connect(), "connect 1")
        self.assertEqual(self.host.logs("ERR"), ["Failed to open TDE device : 2"])

    def test_the_library_exports_the_controller_alone_and_the_agent_needs_it_beside_it(self):
        agent_dir = os.environ["DROSK_AGENT_DIR"]
        library = os.path.join(agent_dir, "libhvx_hid_library.so.3.0.7")
        dynamic = subprocess.run(["readelf", "-d", library], capture_output=True, text=True, check=True).stdout
        self.assertIn("Library soname: [libhvx_hid_library.so.3]", dynamic)
        agent = subprocess.run(["readelf", "-d", os.path.join(agent_dir, "CadroAgent")], capture_output=True, text=True,
                               check=True).stdout
        self.assertIn("Shared library: [libhvx_hid_library.so.3]", agent)
        self.assertIn("Library runpath: [$ORIGIN]", agent)
        symbols = subprocess.run(["nm", "-DC", "--defined-only", library], capture_output=True, text=True,
                                 check=True).stdout.splitlines()
        names = sorted({line.split(" ", 2)[2] for line in symbols})
        self.assertEqual(names, sorted([
            "hvx::drosk::hid_controller::hid_controller(hvx::drosk::hid_controller_callbacks)",
            "hvx::drosk::hid_controller::~hid_controller()",
            "hvx::drosk::hid_controller::connect()",
            "hvx::drosk::hid_controller::send_command(std::vector<unsigned char, std::allocator<unsigned char> > const&)",
            "hvx::drosk::hid_controller::get_attribute[abi:cxx11](hvx::drosk::attribute_key) const",
            "hvx::drosk::hid_controller::get_library_version[abi:cxx11]()",
        ]))
        for line in symbols:
            self.assertNotRegex(line, "(?i)transport|session|hid_access|attributes")

        host = Host(bus=None)
        self.host = host
        self.assertEqual(host.request("version", "version "), "version 3.0.7")

        # The agent as installed: its executable and the shared libraries beside it.
        installed = os.path.join(self.folder, "MacOS")
        os.makedirs(installed)
        for name in ("CadroAgent", "libhvx_hid_library.so.3", "libcadro_proto.so"):
            shutil.copy(os.path.join(agent_dir, name), os.path.join(installed, name))  # follows the links
        env = dict(os.environ, CADRO_ROOT=os.path.join(self.folder, "root"))
        run = subprocess.run([os.path.join(installed, "CadroAgent"), "--no-such-argument"], capture_output=True, text=True,
                             env=env, timeout=WAIT)
        self.assertIn("Invalid command line arguments", run.stdout + run.stderr)
        os.remove(os.path.join(installed, "libhvx_hid_library.so.3"))
        run = subprocess.run([os.path.join(installed, "CadroAgent"), "--no-such-argument"], capture_output=True, text=True,
                             env=env, timeout=WAIT)
        self.assertEqual(run.returncode, 127)
        self.assertIn("libhvx_hid_library.so.3", run.stderr)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--build":
        build_host(sys.argv[2], sys.argv[3])
        sys.exit(0)
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:])
