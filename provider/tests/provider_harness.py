"""Test support for CadroProvider driven over its two pipes, as the agent drives it.

A Root is a fresh CADRO_ROOT with the provider's folders; a Provider is the real program started with
"-t ROLE -i R -o W" on pipes of our own, spoken to in hvx.protocol.Message JSON, framed as the API
server frames it; an XSession is a private Xvfb (with openbox when asked); a FakeApp is
tools/fake_app copied into a bundle or named by a desktop entry. Paths come from the environment:
PROVIDER, FAKE_APP, GLARION_STUB, GLARION_STUB_NO_RECENTER, GLARION_LIBRARY.
"""

import ctypes
import json
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import time

WAIT = 30.0  # seconds for any awaited state; generous for a loaded machine
TYPE_PREFIX = "type.googleapis.com/"
LIBRARY_NAME = "libHvxGlarion.dylib"
LINE = re.compile(r"^(\w+)\s+\S+ \S+ \d+ (.*)$")


def wait_until(condition, timeout=WAIT, interval=0.02):
    """Polls the condition until it holds; its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


def cache_environment(folder):
    """The caches of the programs a test starts (openbox's log, Mesa's shader cache, else below
    ~/.cache) in a folder of the test's own."""
    cache = os.path.join(folder, "xdg-cache")
    return {"XDG_CACHE_HOME": cache, "MESA_SHADER_CACHE_DIR": cache, "MESA_GLSL_CACHE_DIR": cache}


class Root:
    """A CADRO_ROOT of its own, removed at the end."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="provider-test-")
        for sub in ("user", "local", "apps", "run/user", "run", "keys"):
            os.makedirs(os.path.join(self.path, sub), exist_ok=True)
        self.stub_log = os.path.join(self.path, "stub.log")
        self.stub_state = os.path.join(self.path, "stub.state")

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)

    @property
    def apps(self):
        return os.path.join(self.path, "apps")

    @property
    def provider_folder(self):
        return os.path.join(self.apps, "Cadro.app", "Contents", "Helpers", "CadroProvider.app", "Contents", "MacOS")

    def install_library(self, source):
        os.makedirs(self.provider_folder, exist_ok=True)
        shutil.copy(source, os.path.join(self.provider_folder, LIBRARY_NAME))

    @property
    def app_executables_folder(self):
        return os.path.join(self.apps, "Cadro.app", "Contents", "MacOS")

    def install_plugin(self, source):
        """The meeting plug-in where the provider of the role "integration" looks for it."""
        os.makedirs(self.app_executables_folder, exist_ok=True)
        shutil.copy(source, os.path.join(self.app_executables_folder, "libintegration.dylib"))

    def set_features(self, **flags):
        """The features file with these flags, one "key = value" line each."""
        with open(os.path.join(self.path, "local", "cadro-features.cfg"), "w") as f:
            for key, value in flags.items():
                f.write("%s = %s\n" % (key, str(value).lower() if isinstance(value, bool) else value))

    def log_folder(self, role="glarion"):
        name = "CadroGlarionLogs" if role == "glarion" else "CadroIntegrationLogs"
        return os.path.join(self.path, "user", "cadro", name)

    def log_file(self, role="glarion"):
        name = "CadroGlarionLogs" if role == "glarion" else "CadroIntegrationLogs"
        return os.path.join(self.log_folder(role), name + ".log")

    def log_messages(self, role="glarion"):
        """The message texts of the provider's log lines."""
        try:
            with open(self.log_file(role), encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        result = []
        for line in lines:
            m = LINE.match(line)
            result.append(m.group(2) if m else line)
        return result

    def stub_calls(self):
        try:
            with open(self.stub_log, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def set_stub_state(self, frozen=False, focus=False):
        with open(self.stub_state, "w") as f:
            f.write("frozen=%d focus=%d\n" % (int(frozen), int(focus)))

    def enable_detailed_logging(self):
        with open(os.path.join(self.path, "local", "cadro-features.cfg"), "w") as f:
            f.write("detailed_logging_enabled = true\n")

    def sound_client_environment(self):
        """A sound client's run-time folder and cookie inside the root, not in the user's home (where
        it would write ~/.config/pulse) nor in a folder of its own below TMPDIR that outlives the test."""
        return {"PULSE_RUNTIME_PATH": os.path.join(self.path, "pulse-runtime"),
                "PULSE_COOKIE": os.path.join(self.path, "pulse-cookie")}

    def environment(self, display=None, extra=None):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XDG_SESSION_TYPE", "WAYLAND_DISPLAY")}
        env["CADRO_ROOT"] = self.path
        env["GLARION_STUB_LOG"] = self.stub_log
        env["GLARION_STUB_STATE"] = self.stub_state
        env.update(self.sound_client_environment())
        env.update(cache_environment(self.path))
        if display:
            env["DISPLAY"] = display
        env.update(extra or {})
        return env


class Provider:
    """CadroProvider on two pipes; the replies, broadcasts and greeting it sends."""

    def __init__(self, root, role="glarion", display=None, env=None, arguments=None, read_fd_number=None):
        self.root = root
        if read_fd_number is not None:
            # The number is held while the pipes are made, so that none of them lands on it.
            placeholder = os.open(os.devnull, os.O_RDONLY)
            os.dup2(placeholder, read_fd_number)
            os.close(placeholder)
        to_child_r, self.to_child = os.pipe()
        self.from_child, from_child_w = os.pipe()
        read_fd = to_child_r
        if read_fd_number is not None:
            os.dup2(to_child_r, read_fd_number)
            os.close(to_child_r)
            read_fd = read_fd_number
        if arguments is None:
            arguments = ["-t", role, "-i", str(read_fd), "-o", str(from_child_w)]
        elif callable(arguments):
            arguments = arguments(read_fd, from_child_w)
        self.process = subprocess.Popen([os.environ["PROVIDER"]] + arguments, env=root.environment(display, env),
                                        pass_fds=(read_fd, from_child_w), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(read_fd)
        os.close(from_child_w)
        self.lock = threading.Condition()
        self.messages = []
        self.next_id = 1
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        decoder = json.JSONDecoder()
        buffer = ""
        while True:
            try:
                chunk = os.read(self.from_child, 65536)
            except OSError:
                break
            if not chunk:
                break
            buffer += chunk.decode("utf-8", errors="replace")
            while True:
                stripped = buffer.lstrip()
                if not stripped:
                    buffer = ""
                    break
                try:
                    message, end = decoder.raw_decode(stripped)
                except ValueError:
                    buffer = stripped
                    break
                buffer = stripped[end:]
                with self.lock:
                    self.messages.append(message)
                    self.lock.notify_all()

    def send(self, message):
        os.write(self.to_child, (json.dumps(message) + "\n\n").encode())

    def request(self, verb, path, payload=None, type_name=None, timeout=WAIT):
        """Sends one request and waits for its reply: (result code, what, payload)."""
        with self.lock:
            msg_id = str(self.next_id)
            self.next_id += 1
        message = {"msgId": msg_id, "verb": verb, "path": path}
        if payload is not None:
            message["payload"] = dict(payload, **{"@type": TYPE_PREFIX + type_name})
        self.send(message)
        reply = self.wait_for(lambda m: m.get("msgId") == msg_id and "result" in m, timeout)
        if reply is None:
            raise AssertionError("no reply to %s %s" % (verb, path))
        result = reply.get("result", {})
        return result.get("code"), result.get("what", ""), reply.get("payload")

    def subscribe(self, path):
        self.send({"msgId": "sub-" + path, "verb": "SUBSCRIBE", "path": path})
        # The table answers a subscription; a later request shows it was taken.
        return self.wait_for(lambda m: m.get("msgId") == "sub-" + path)

    def subscribe_all(self, paths, probe="/internal/integration/camera_toggle"):
        """Subscriptions without an answer of their own: the answer to a request sent after them shows
        that they were taken."""
        for path in paths:
            self.send({"msgId": "sub-" + path, "verb": "SUBSCRIBE", "path": path})
        self.request("GET", probe)

    def broadcast(self, path, payload, type_name):
        self.send({"verb": "BROADCAST", "path": path, "payload": dict(payload, **{"@type": TYPE_PREFIX + type_name})})

    def wait_for(self, predicate, timeout=WAIT):
        deadline = time.monotonic() + timeout
        with self.lock:
            while True:
                for m in self.messages:
                    if predicate(m):
                        return m
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.lock.wait(left)

    def broadcasts(self, path):
        with self.lock:
            return [m for m in self.messages if m.get("verb") == "BROADCAST" and m.get("path") == path]

    def wait_for_broadcasts(self, path, count, timeout=WAIT):
        wait_until(lambda: len(self.broadcasts(path)) >= count, timeout)
        return self.broadcasts(path)

    def close_pipes(self):
        for fd in (self.to_child,):
            try:
                os.close(fd)
            except OSError:
                pass
        self.to_child = -1

    def terminate(self):
        self.process.send_signal(signal.SIGTERM)

    def wait(self, timeout=WAIT):
        try:
            return self.process.wait(timeout)
        finally:
            self.reader.join(timeout)

    def stop(self):
        if self.process.poll() is None:
            self.close_pipes()
            try:
                self.process.wait(WAIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for fd in (self.to_child, self.from_child):
            try:
                if fd >= 0:
                    os.close(fd)
            except OSError:
                pass


class XSession:
    """A private Xvfb on a display number it picks itself, and openbox when asked."""

    def __init__(self, folder, width=1280, height=800):
        read, write = os.pipe()
        # -noreset: without it the server resets when its last client leaves, and a client that connects
        # meanwhile is refused (openbox, started beside the first xprop that looks for it, ended with
        # "Failed to open the display" about once in 50 runs on a loaded machine).
        self.server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "%dx%dx24" % (width, height),
                                        "-nolisten", "tcp", "-noreset"], pass_fds=(write,), stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        os.close(read)
        self.display = ":" + number.decode().strip()
        self.folder = folder
        self.window_manager = None
        self.width, self.height = width, height

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.display
        env.update(cache_environment(self.folder))
        return env

    def run(self, *arguments):
        return subprocess.run(list(arguments), env=self.env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True, check=False)

    def xdotool(self, *arguments):
        result = self.run("xdotool", *arguments)
        if result.returncode != 0:
            raise AssertionError("xdotool %s failed" % " ".join(arguments))

    def start_window_manager(self):
        log = os.path.join(self.folder, "openbox-%s.log" % self.display.lstrip(":"))
        with open(log, "w") as out:
            self.window_manager = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(), stdout=out,
                                                   stderr=subprocess.STDOUT)
        ok = wait_until(lambda: self.window_manager.poll() is not None or
                        "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.run("xprop", "-root").stdout)
        if not ok or self.window_manager.poll() is not None:
            with open(log, errors="replace") as f:
                said = f.read()[-2000:]
            ended = self.window_manager.poll()
            raise AssertionError("openbox did not take over the screen (%s): %s" % (
                "still running" if ended is None else "exit status %d" % ended, said))
        # openbox names itself before it manages windows, and a window mapped in between is never shown:
        # a probe window, mapped anew until openbox shows it, tells that it manages.
        if not wait_until(self._probe_shown, WAIT, 0):
            raise AssertionError("openbox does not manage windows")

    def _probe_shown(self):
        script = os.path.join(self.folder, "wm-probe.json")
        with open(script, "w") as f:
            json.dump({"windows": [{"name": "probe", "title": "probe"}]}, f)
        probe = subprocess.Popen([os.environ["FAKE_APP"], script], env=self.env(), stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        output = b""
        deadline = time.monotonic() + 2.0
        try:
            while b"mapped probe" not in output and time.monotonic() < deadline:
                ready, _, _ = select.select([probe.stdout], [], [], max(0.0, deadline - time.monotonic()))
                if not ready:
                    break
                chunk = os.read(probe.stdout.fileno(), 4096)
                if not chunk:
                    break
                output += chunk
        finally:
            probe.kill()
            probe.wait()
            probe.stdout.close()
            probe.stdin.close()
        return b"mapped probe" in output

    def screen_number(self):
        """The display number of the first monitor: its RandR name as an atom."""
        listing = self.run("xrandr", "--listmonitors").stdout.splitlines()
        name = listing[1].split()[-1]
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        d = x11.XOpenDisplay(self.display.encode())
        try:
            return int(x11.XInternAtom(d, name.encode(), 0))
        finally:
            x11.XCloseDisplay(d)

    def stop(self):
        for p in (self.window_manager, self.server):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


class FakeApp:
    """tools/fake_app as one application: a bundle with the identifier it plays, or a desktop entry."""

    def __init__(self, root, session, name, identifier, windows, desktop_entry=False, env=None):
        self.root, self.session, self.name = root, session, name
        script = os.path.join(root.path, name + ".json")
        with open(script, "w") as f:
            json.dump({"windows": windows}, f)
        if desktop_entry:
            program = os.path.join(root.path, "programs", identifier)
            os.makedirs(os.path.dirname(program), exist_ok=True)
            shutil.copy(os.environ["FAKE_APP"], program)
            with open(os.path.join(root.apps, identifier + ".desktop"), "w") as f:
                f.write("[Desktop Entry]\nType=Application\nName=%s\nExec=%s %%U\n" % (name, program))
        else:
            bundle = os.path.join(root.apps, name + ".app")
            program = os.path.join(bundle, "Contents", "MacOS", name)
            os.makedirs(os.path.dirname(program), exist_ok=True)
            shutil.copy(os.environ["FAKE_APP"], program)
            with open(os.path.join(bundle, "Contents", "Info.plist"), "w") as f:
                f.write("<plist><dict><key>CFBundleIdentifier</key><string>%s</string>"
                        "<key>CFBundleName</key><string>%s</string>"
                        "<key>CFBundleShortVersionString</key><string>14.2</string></dict></plist>" % (identifier, name))
        self.output = os.path.join(root.path, name + ".out")
        self.out = open(self.output, "w")
        app_env = session.env()
        app_env.update(env or {})
        self.process = subprocess.Popen([program, script], env=app_env, stdin=subprocess.PIPE,
                                        stdout=self.out, stderr=subprocess.DEVNULL)
        for w in windows:
            self.window(w["name"])

    @property
    def pid(self):
        return self.process.pid

    def lines(self):
        with open(self.output) as f:
            return f.read().splitlines()

    def window(self, name):
        """The id of a window once it is shown and managed."""
        line = wait_until(lambda: next((l for l in self.lines() if l.startswith("mapped " + name + " ")), None))
        if not line:
            raise AssertionError("%s: window %s not shown (exit %s, output %s)" % (
                self.name, name, self.process.poll(), self.lines()))
        wid = line.split()[2]
        if self.session.window_manager:
            wait_until(lambda: "Normal" in self.session.run("xprop", "-id", wid, "WM_STATE").stdout)
        return wid

    def command(self, text):
        before = self.lines().count("done " + text)
        self.process.stdin.write((text + "\n").encode())
        self.process.stdin.flush()
        if not wait_until(lambda: self.lines().count("done " + text) > before):
            raise AssertionError("%s: %s not done" % (self.name, text))

    def activate(self, name):
        wid = self.window(name)
        self.session.xdotool("windowactivate", "--sync", wid)
        return wid

    def key_events(self):
        return [l for l in self.lines() if l.startswith("KeyPress") or l.startswith("KeyRelease")]

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self.process.stdin.close()
        self.out.close()
