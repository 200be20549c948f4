"""CadroProvider in the role "integration" driven over its two pipes as the agent drives it: the meeting
plug-in's routes and broadcasts, the keystrokes it sends to fake Zoom and Teams applications on a
private Xvfb with openbox, and Zoom's state through the fake meeting application's SDK bridge.

Run by CTest one method at a time (see provider/CMakeLists.txt); paths come from the environment:
PROVIDER, FAKE_APP, INTEGRATION_PLUGIN, INTEGRATION_PLUGIN_NO_DEINIT.
"""

import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from provider_harness import WAIT, FakeApp, Provider, Root, XSession, wait_until  # noqa: E402

SUCCESS, INVALID_ARG, NO_SUCH_PATH, NOT_IMPLEMENTED, FAULTED = 1, -1, -3, -5, -8
RESULT_NAMES = {"SUCCESS": SUCCESS, "INVALID_ARG": INVALID_ARG, "NO_SUCH_PATH": NO_SUCH_PATH,
                "NOT_IMPLEMENTED": NOT_IMPLEMENTED, "FAULTED": FAULTED}
ZOOM, TEAMS = "us.zoom.xos", "com.microsoft.teams2"
SCALING = "/internal/integration/monitor_scaling"
INPUT = "hvx.protocol.util.Input"
ACTIVITY = "hvx.protocol.application.Activity"
# X modifier state bits: Shift, Control, Mod1 (Option), Mod4 (Command).
SHIFT, CONTROL, MOD1, MOD4 = 0x1, 0x4, 0x8, 0x40
KEY_LINE = re.compile(r"^(KeyPress|KeyRelease) (\S+) state=0x([0-9a-f]+) send_event=(\d) window=(\S+) ms=([0-9.]+)$")


def numbered(result):
    code, what, body = result
    return (RESULT_NAMES.get(code, code) if isinstance(code, str) else code), what, body


def keys(app):
    """(type, keysym, state, sent, window, ms) of each key event the application saw."""
    result = []
    for line in app.key_events():
        m = KEY_LINE.match(line)
        if m:
            result.append((m.group(1), m.group(2), int(m.group(3), 16), m.group(4) == "1", m.group(5),
                           float(m.group(6))))
    return result


class IntegrationCase(unittest.TestCase):
    """A fresh CADRO_ROOT per test with the plug-in installed; what the test starts is ended with it."""

    def setUp(self):
        self.root = Root()
        # Run after tearDown, also when it or the setUp fails: nothing of the root is left.
        self.addCleanup(self.root.remove)
        self.root.install_plugin(os.environ["INTEGRATION_PLUGIN"])
        self.providers, self.apps, self.sessions = [], [], []

    def tearDown(self):
        for p in self.providers:
            p.stop()
        for a in self.apps:
            a.stop()
        for s in self.sessions:
            s.stop()

    def start(self, display=None, env=None):
        provider = Provider(self.root, role="integration", display=display, env=env)
        plain = provider.request
        provider.request = lambda *a, **k: numbered(plain(*a, **k))
        self.providers.append(provider)
        # The endpoint is made before the server takes the port: the first answer shows it is there.
        self.assertEqual(provider.request("GET", "/app/zoom/mic")[0], SUCCESS)
        return provider

    def session(self, width=1280, height=800):
        s = XSession(self.root.path, width, height)
        self.sessions.append(s)
        s.start_window_manager()
        return s

    def fake_app(self, session, name, identifier, titles, env=None):
        windows = []
        for i, title in enumerate(titles):
            window = {"name": "w%d" % i}
            if title is not None:
                window["title"] = title
            windows.append(window)
        a = FakeApp(self.root, session, name, identifier, windows, env=env)
        self.apps.append(a)
        return a

    def log(self):
        return self.root.log_messages("integration")

    def logged(self, line):
        """The log once it holds the line: the provider's writer thread writes it after the request that
        logged it has been answered and its keys sent, so a log read at once may lack it."""
        self.assertTrue(wait_until(lambda: line in self.log()), self.log())
        return self.log()

    def active_window(self, session):
        out = session.run("xprop", "-root", "_NET_ACTIVE_WINDOW").stdout
        m = re.search(r"window id # (0x[0-9a-f]+)", out)
        return int(m.group(1), 16) if m else 0

    def window_id(self, app, name):
        return int(app.window(name), 16)

    def pressed(self, app, count=1):
        """Waits for the key presses (and their releases) that the application is sent."""
        self.assertTrue(wait_until(lambda: len(keys(app)) >= 2 * count), app.lines())
        return keys(app)


class RoutesTest(IntegrationCase):
    def setUp(self):
        super().setUp()
        self.x = self.session(1920, 2160)
        self.provider = self.start(self.x.display)

    def test_the_scaling_is_broadcast_at_each_init_and_on_request_once_initialised(self):
        p = self.provider
        self.assertEqual(p.request("SET", SCALING)[:2], (FAULTED, "Monitor tracker not initialized"))
        p.subscribe_all([SCALING], "/app/zoom/mic")
        self.assertEqual(p.request("SET", "/internal/integration/init")[0], SUCCESS)
        first = p.wait_for_broadcasts(SCALING, 1)
        self.assertEqual(first[0]["payload"]["key"], "monitor_scaling")
        self.assertEqual(first[0]["payload"]["doubleValue"], 2.0)
        self.assertEqual(p.request("SET", "/internal/integration/init")[0], SUCCESS)
        self.assertEqual(len(p.wait_for_broadcasts(SCALING, 2)), 2)
        self.assertEqual(p.request("SET", SCALING)[0], SUCCESS)
        self.assertEqual(len(p.wait_for_broadcasts(SCALING, 3)), 3)
        # One tracker only: a screen change after two inits is reported once.
        self.x.run("xrandr", "--fb", "1920x1080")
        self.assertTrue(wait_until(lambda: len(p.broadcasts(SCALING)) >= 4))
        self.assertEqual(p.broadcasts(SCALING)[3]["payload"]["doubleValue"], 1.0)
        self.assertEqual(p.request("SET", SCALING)[0], SUCCESS)
        self.assertEqual(len(p.wait_for_broadcasts(SCALING, 5)), 5)

    def test_teams_has_no_state_to_give(self):
        self.assertEqual(self.provider.request("GET", "/app/teams/mic")[:2], (NOT_IMPLEMENTED, ""))

    def test_generated_input_reaches_the_window_in_front(self):
        p = self.provider
        self.assertEqual(p.request("SET", "/internal/integration/generate_input", {"keys": []}, INPUT)[:2],
                         (FAULTED, "Failed to generate input"))
        # The route decides the payload's type, so a payload that is no Input cannot arrive: no payload at all
        # is what fails to read as one.
        self.assertEqual(p.request("SET", "/internal/integration/generate_input")[:2],
                         (INVALID_ARG, "Input wrong format"))
        editor = self.fake_app(self.x, "Editor", "com.example.editor", ["notes"])
        editor.activate("w0")
        self.assertEqual(p.request("SET", "/internal/integration/generate_input",
                                   {"keys": ["MetaLeft", "c"], "pressed": True}, INPUT)[0], SUCCESS)
        self.assertEqual(p.request("SET", "/internal/integration/generate_input",
                                   {"keys": ["MetaLeft", "c"], "pressed": False}, INPUT)[0], SUCCESS)
        self.assertTrue(wait_until(lambda: any(k[0] == "KeyRelease" and k[1] == "c" for k in keys(editor))))
        c = [k for k in keys(editor) if k[1] == "c"]
        self.assertEqual([(k[0], k[2] & MOD4, k[3]) for k in c], [("KeyPress", MOD4, False), ("KeyRelease", MOD4, False)])

    def test_the_toggles_with_no_meeting_application_change_nothing(self):
        self.assertEqual(self.provider.request("SET", "/internal/integration/mic_toggle")[0], SUCCESS)
        self.assertEqual(self.provider.request("SET", "/internal/integration/camera_toggle")[0], SUCCESS)
        self.assertTrue(wait_until(lambda: "Camera toggle not possible" in self.log()))


class MissingDeinitTest(IntegrationCase):
    def test_a_plugin_without_deinit_serves_nothing(self):
        self.root.install_plugin(os.environ["INTEGRATION_PLUGIN_NO_DEINIT"])
        provider = Provider(self.root, role="integration")
        self.providers.append(provider)
        code = numbered(provider.request("SET", "/internal/integration/init"))[0]
        self.assertEqual(code, NO_SUCH_PATH)
        self.assertEqual(numbered(provider.request("SET", "/internal/integration/generate_input",
                                                   {"keys": ["c"]}, INPUT))[0], NO_SUCH_PATH)
        self.assertTrue(wait_until(lambda: any(l.startswith("integration_deinit [") for l in self.log())), self.log())


class KeystrokeTest(IntegrationCase):
    """No SDK: every route sends the application's shortcut to the window its finder chose."""

    def setUp(self):
        super().setUp()
        self.root.set_features(detailed_logging_enabled=True)
        self.x = self.session()
        self.provider = self.start(self.x.display)

    def test_zoom_finds_its_meeting_window(self):
        cases = [
            (["Zoom Workplace"], FAULTED, None),
            (["Zoom Workplace", "Zoom Meeting"], SUCCESS, "w1"),
            (["Settings", ""], SUCCESS, "w1"),
            (["Settings", "Weekly sync Zoom"], SUCCESS, "w1"),
            (["zoom floating video window"], SUCCESS, "w0"),
        ]
        for titles, code, target in cases:
            with self.subTest(titles=titles):
                zoom = self.fake_app(self.x, "zoom.us", ZOOM, titles)
                result = self.provider.request("SET", "/app/zoom/mic")
                if code == FAULTED:
                    self.assertEqual(result[:2], (FAULTED, "zoom mic toggle fail"))
                    self.assertEqual(keys(zoom), [])
                else:
                    self.assertEqual(result[0], SUCCESS)
                    press, release = self.pressed(zoom)[:2]
                    self.assertEqual(press[:5], ("KeyPress", "a", SHIFT | MOD4, True, target))
                    self.assertEqual(release[:5], ("KeyRelease", "a", SHIFT | MOD4, True, target))
                    # The release follows the press; how far apart the application reads them depends on
                    # the machine's load, so the 5 ms hold itself is the benchmark's to show.
                    self.assertGreaterEqual(release[5], press[5])
                    self.assertLess(release[5] - press[5], 500.0)
                zoom.stop()
                self.apps.remove(zoom)

    def test_zoom_with_untitled_windows_only_is_sent_the_shortcut_all_the_same(self):
        zoom = self.fake_app(self.x, "zoom.us", ZOOM, [None, None])
        self.assertEqual(self.provider.request("SET", "/app/zoom/mic")[0], SUCCESS)
        self.assertEqual(self.pressed(zoom)[0][:5], ("KeyPress", "a", SHIFT | MOD4, True, "w0"))
        # The last line of the request's: the lines before it are written by then.
        log = self.logged("[post_zoom_message] Send message for window with missing title")
        self.assertEqual(log.count("[post_zoom_message] Empty title"), 2)
        self.assertEqual(log.count("[post_zoom_message] Send message for window with missing title"), 1)

    def test_teams_chooses_its_meeting_window_and_brings_it_forward(self):
        cases = [
            (["Chat | Microsoft Teams"], None),
            (["Weekly sync | Microsoft Teams", "Meeting compact view | Microsoft Teams"], "w1"),
            (["Anna (Guest) | Microsoft Teams"], None),
            (["Standup 10:30 | Microsoft Teams"], "w0"),
            (["Weekly sync | Microsoft Teams", "Design review | Microsoft Teams"], "w0"),
            (["Chat | Design review | Microsoft Teams"], None),
            (["Microsoft Teams meeting | Microsoft Teams"], "w0"),
            (["Kalender", "Planning"], None),
        ]
        for titles, target in cases:
            with self.subTest(titles=titles):
                teams = self.fake_app(self.x, "Microsoft Teams", TEAMS, titles)
                result = self.provider.request("SET", "/app/teams/mic")
                if target is None:
                    self.assertEqual(result[:2], (FAULTED, "teams mic toggle fail"))
                    self.assertEqual(keys(teams), [])
                else:
                    self.assertEqual(result[0], SUCCESS)
                    self.assertEqual(self.pressed(teams)[0][:5], ("KeyPress", "m", SHIFT | MOD4, True, target))
                    self.assertTrue(wait_until(lambda: self.active_window(self.x) == self.window_id(teams, target)))
                teams.stop()
                self.apps.remove(teams)
        self.logged("[post_teams_message] Ignore window with title: Design review | Microsoft Teams")
        self.logged("[post_teams_message] Detected Chat window: Anna (Guest)")

    def test_another_identifiers_windows_get_nothing(self):
        old = self.fake_app(self.x, "Teams classic", "com.microsoft.teams", ["Meeting compact view | Microsoft Teams"])
        other = self.fake_app(self.x, "Zoomish", "us.zoom.other", ["Zoom Meeting"])
        self.assertEqual(self.provider.request("SET", "/app/teams/mic")[0], FAULTED)
        self.assertEqual(self.provider.request("SET", "/app/zoom/mic")[0], FAULTED)
        self.assertEqual(keys(old) + keys(other), [])

    def test_every_shortcut_of_both_applications(self):
        zoom = self.fake_app(self.x, "zoom.us", ZOOM, ["Zoom Meeting"])
        teams = self.fake_app(self.x, "Microsoft Teams", TEAMS, ["Meeting compact view | Microsoft Teams"])
        table = [
            (zoom, "/app/zoom/mic", "a", SHIFT | MOD4), (zoom, "/app/zoom/camera", "v", SHIFT | MOD4),
            (zoom, "/app/zoom/recording", "r", SHIFT | MOD4), (zoom, "/app/zoom/chat", "h", SHIFT | MOD4),
            (zoom, "/app/zoom/sharing", "s", SHIFT | MOD4), (zoom, "/app/zoom/hand", "y", MOD1),
            (zoom, "/app/zoom/meeting", "w", MOD4), (zoom, "/app/zoom/accept", "a", CONTROL | SHIFT),
            (zoom, "/app/zoom/decline", "d", CONTROL | SHIFT),
            (teams, "/app/teams/mic", "m", SHIFT | MOD4), (teams, "/app/teams/camera", "o", SHIFT | MOD4),
            (teams, "/app/teams/recording", "e", MOD4 | MOD1), (teams, "/app/teams/chat", "n", SHIFT | MOD4),
            (teams, "/app/teams/sharing", "e", SHIFT | MOD4), (teams, "/app/teams/hand", "k", SHIFT | MOD4),
            (teams, "/app/teams/meeting", "h", SHIFT | MOD4),
        ]
        for app, path, key, state in table:
            with self.subTest(path=path):
                before = len([k for k in keys(app) if k[0] == "KeyPress"])
                self.assertEqual(self.provider.request("SET", path)[0], SUCCESS)
                self.assertTrue(wait_until(lambda: len([k for k in keys(app) if k[0] == "KeyPress"]) > before))
                press = [k for k in keys(app) if k[0] == "KeyPress"][before]
                self.assertEqual((press[1], press[2]), (key, state))


class ZoomSdkTest(IntegrationCase):
    """Zoom's state as the fake meeting application's SDK bridge reports it."""

    def setUp(self):
        super().setUp()
        self.x = self.session()
        self.socket = os.path.join(self.root.path, "meeting-sdk.sock")
        self.zoom = self.fake_app(self.x, "zoom.us", ZOOM, ["Zoom Meeting"], env={"CADRO_MEETING_SDK": self.socket})

    def start_on_sdk(self):
        provider = self.start(self.x.display, env={"CADRO_MEETING_SDK": self.socket})
        self.assertTrue(wait_until(lambda: "sdk SetConfEventCmd 1" in self.zoom.lines()), self.zoom.lines())
        provider.subscribe_all(["/app/zoom/mic", "/app/zoom/meeting", "/app/zoom/chat", "/app/zoom/sharing"],
                               "/app/zoom/mic")
        return provider

    def sdk_lines(self):
        return [l for l in self.zoom.lines() if l.startswith("sdk ") and l != "sdk connected"]

    def notify(self, kind, size, offset, value):
        self.zoom.command("notify_status %s %d %d %d" % (kind, size, offset, value))

    def active(self, provider, path):
        return [m["payload"].get("active", False) for m in provider.broadcasts(path)]

    def test_the_meeting_and_the_microphone_follow_the_sdk(self):
        p = self.start_on_sdk()
        self.assertEqual(self.sdk_lines()[:4], ["sdk setDelegate", "sdk GetSDKAvailableFeatures",
                                                "sdk RegisterFeature features", "sdk SetConfEventCmd 1"])
        self.assertEqual(p.request("GET", "/app/zoom/mic")[2].get("active", False), False)
        # No meeting known: the shortcut.
        self.assertEqual(p.request("SET", "/app/zoom/mic")[0], SUCCESS)
        self.assertEqual(self.pressed(self.zoom)[0][1], "a")
        self.notify("conf_event_info", 36, 32, 1)
        self.assertTrue(wait_until(lambda: self.active(p, "/app/zoom/meeting") == [True]))
        self.assertTrue(wait_until(lambda: len(self.sdk_lines()) >= 8))
        self.assertEqual(self.sdk_lines()[4:8], ["sdk SetConfAudioCmd 3", "sdk SetCameraCmd 3", "sdk SetConfChatCmd 3",
                                                 "sdk SetScreenShareCmd 3"])
        self.notify("conf_event_info", 36, 32, 2)
        self.assertTrue(wait_until(lambda: "[Zoom] Active meetings: [Multiple]" in self.log()))
        self.assertEqual(len(self.sdk_lines()), 8)
        self.assertEqual(self.active(p, "/app/zoom/meeting"), [True])
        self.notify("conf_audio_info", 20, 16, 1)
        self.assertTrue(wait_until(lambda: self.active(p, "/app/zoom/mic") == [True]))
        self.assertEqual(p.request("GET", "/app/zoom/mic")[2].get("active"), True)
        presses = len(keys(self.zoom))
        self.assertEqual(p.request("SET", "/app/zoom/mic")[0], SUCCESS)
        self.assertEqual(self.sdk_lines()[-1], "sdk SetConfAudioCmd 2")
        self.assertEqual(self.active(p, "/app/zoom/mic"), [True])
        self.notify("conf_audio_info", 20, 16, 2)
        self.assertTrue(wait_until(lambda: self.active(p, "/app/zoom/mic") == [True, False]))
        self.notify("conf_audio_info", 20, 16, 1)
        self.assertTrue(wait_until(lambda: self.active(p, "/app/zoom/mic") == [True, False, True]))
        self.notify("conf_event_info", 36, 32, 0)
        self.assertTrue(wait_until(lambda: self.active(p, "/app/zoom/meeting") == [True, False]))
        self.assertTrue(wait_until(lambda: self.active(p, "/app/zoom/mic") == [True, False, True, False]))
        self.assertEqual(len(keys(self.zoom)), presses)

    def test_chat_sharing_and_leaving(self):
        p = self.start_on_sdk()
        self.notify("conf_event_info", 36, 32, 1)
        self.assertTrue(wait_until(lambda: self.active(p, "/app/zoom/meeting") == [True]))
        for value in (1, 2):
            self.notify("conf_chat_info", 20, 16, value)
        self.notify("conf_chat_info", 20, 16, 3)
        self.assertTrue(wait_until(lambda: self.active(p, "/app/zoom/chat") == [True]))
        self.notify("screen_share_info", 20, 16, 0)
        self.assertTrue(wait_until(lambda: "[Zoom] Sharing UI: [Unknown]" in self.log()))
        presses = len(keys(self.zoom))
        # The dialog is not known closed: sharing falls back to the shortcut.
        self.assertEqual(p.request("SET", "/app/zoom/sharing")[0], SUCCESS)
        self.assertTrue(wait_until(lambda: len(keys(self.zoom)) >= presses + 2))
        self.assertEqual(keys(self.zoom)[presses][1:3], ("s", SHIFT | MOD4))
        sdk_count = len(self.sdk_lines())
        self.assertEqual(p.request("SET", "/app/zoom/meeting")[0], SUCCESS)
        self.assertTrue(wait_until(lambda: len(keys(self.zoom)) >= presses + 4))
        self.assertEqual(keys(self.zoom)[presses + 2][1:3], ("w", MOD4))
        self.assertEqual(len(self.sdk_lines()), sdk_count)

    def test_a_record_short_of_its_status_is_dropped(self):
        p = self.start_on_sdk()
        self.zoom.command("notify conf_event_info " + "00" * 35)
        self.assertTrue(wait_until(lambda: "[Zoom] Dropped conference event record of 35 bytes" in self.log()))
        self.assertEqual(p.request("GET", "/app/zoom/meeting")[2].get("active", False), False)

    def test_switched_off_plugins_never_ask_for_the_sdk(self):
        self.root.set_features(meeting_plugins_enabled=False)
        p = self.start(self.x.display, env={"CADRO_MEETING_SDK": self.socket})
        self.assertEqual(p.request("SET", "/app/zoom/mic")[0], SUCCESS)
        self.pressed(self.zoom)
        self.assertNotIn("sdk connected", self.zoom.lines())


class MicUnmuteTest(IntegrationCase):
    """A private sound server with two muted sources and a muted output's monitor."""

    def setUp(self):
        super().setUp()
        self.x = self.session()
        home = os.path.join(self.root.path, "pulse")
        os.makedirs(home)
        socket = os.path.join(home, "native")
        with open(os.path.join(home, "daemon.pa"), "w") as f:
            f.write("load-module module-native-protocol-unix socket=%s auth-anonymous=1\n" % socket)
            f.write("load-module module-null-sink sink_name=speakers\n")
            f.write("load-module module-null-source source_name=mic_a\n")
            f.write("load-module module-null-source source_name=mic_b\n")
        env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=home, PULSE_RUNTIME_PATH=os.path.join(home, "run"),
                   PULSE_STATE_PATH=os.path.join(home, "state"))
        self.log_file = open(os.path.join(home, "daemon.log"), "w")
        self.daemon = subprocess.Popen(["pulseaudio", "-n", "-F", os.path.join(home, "daemon.pa"), "--daemonize=no",
                                        "--exit-idle-time=-1", "--use-pid-file=no"], env=env,
                                       stdout=self.log_file, stderr=subprocess.STDOUT)
        self.server = "unix:" + socket
        self.assertTrue(wait_until(lambda: self.pactl("info").returncode == 0))
        for source in ("mic_a", "mic_b", "speakers.monitor"):
            self.assertEqual(self.pactl("set-source-mute", source, "1").returncode, 0)
        self.provider = self.start(self.x.display, env={"PULSE_SERVER": self.server})

    def tearDown(self):
        super().tearDown()
        self.daemon.terminate()
        self.daemon.wait(WAIT)
        self.log_file.close()

    def pactl(self, *arguments):
        return subprocess.run(["pactl"] + list(arguments), env=dict(os.environ, PULSE_SERVER=self.server,
                                                                 **self.root.sound_client_environment()),
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=False)

    def muted(self, source):
        return self.pactl("get-source-mute", source).stdout.strip() == "Mute: yes"

    def test_a_meeting_microphone_toggle_unmutes_the_sources_but_not_the_monitor(self):
        self.assertEqual(self.provider.request("SET", "/internal/integration/mic_toggle")[0], SUCCESS)
        self.provider.request("GET", "/app/zoom/mic")
        self.assertEqual([self.muted(s) for s in ("mic_a", "mic_b", "speakers.monitor")], [True, True, True])

        teams = self.fake_app(self.x, "Microsoft Teams", TEAMS, ["Meeting compact view | Microsoft Teams"])
        self.assertEqual(self.provider.request("SET", "/internal/integration/mic_toggle")[0], SUCCESS)
        self.assertEqual(self.pressed(teams)[0][:3], ("KeyPress", "m", SHIFT | MOD4))
        self.assertTrue(wait_until(lambda: not self.muted("mic_a") and not self.muted("mic_b")))
        self.assertTrue(self.muted("speakers.monitor"))

    def test_a_camera_toggle_with_nothing_to_act_on_is_logged(self):
        self.assertEqual(self.provider.request("SET", "/internal/integration/camera_toggle")[0], SUCCESS)
        self.assertTrue(wait_until(lambda: "Camera toggle not possible" in self.log()))
        self.assertTrue(self.muted("mic_a"))


if __name__ == "__main__":
    unittest.main()
