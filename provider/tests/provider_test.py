"""CadroProvider driven over its two pipes as the agent drives it: its command line and its end, the
highlight routes on the real library and on a stand-in that logs each call, presentations of fake
applications on a private Xvfb with openbox, the slide-show shortcuts, and the input tracking.

Run by CTest one method at a time (see provider/CMakeLists.txt); paths come from the environment.
"""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from provider_harness import WAIT, FakeApp, Provider, Root, XSession, wait_until  # noqa: E402

GLARION = "/internal/glarion/"
PARAMS = "hvx.protocol.graphics.GlarionParams"
CHANGE = "hvx.protocol.graphics.GlarionChangeEffect"
CURSOR = "hvx.protocol.graphics.GlarionCursorPosition"
STATE = "hvx.protocol.presentation.PresentationState"

SUCCESS, INVALID_ARG, FAULTED, CONFLICT = 1, -1, -8, -14
NOT_INITIALIZED = "Glarion library not initialized"

# PresentationState.AppType values as they cross the pipes (the enum's names) and their numbers.
APP_TYPES = {"POWER_POINT": 1, "KEYNOTE": 2, "PREVIEW": 3, "CHROME": 6, "CHROME_GOOGLE_SLIDES": 7,
             "CHROME_PREZI": 9, "FIREFOX": 10, "FIREFOX_POWER_POINT": 12, "SAFARI": 18}


# The Result codes as they cross the pipes (the enum's names), by the numbers the routes use.
RESULT_NAMES = {"SUCCESS": SUCCESS, "INVALID_ARG": INVALID_ARG, "FAULTED": FAULTED, "CONFLICT": CONFLICT}


def numbered(result):
    """(code, what, payload) with the code as its number."""
    code, what, body = result
    return (RESULT_NAMES.get(code, code) if isinstance(code, str) else code), what, body


def code_of(result):
    return result[0]


def app_type(state):
    value = state.get("appType", 0)
    return APP_TYPES.get(value, value) if isinstance(value, str) else value


def payload(message):
    return message.get("payload") or {}


class ProviderCase(unittest.TestCase):
    """A fresh CADRO_ROOT per test; providers and sessions started by the test are ended with it."""

    def setUp(self):
        self.root = Root()
        # Run after tearDown, also when it or the setUp fails: nothing of the root is left.
        self.addCleanup(self.root.remove)
        self.providers = []
        self.sessions = []
        self.apps = []

    def tearDown(self):
        for p in self.providers:
            p.stop()
        for a in self.apps:
            a.stop()
        for s in self.sessions:
            s.stop()

    def start(self, library=None, **kwargs):
        """The provider, its requests answered with numbered codes."""
        if library:
            self.root.install_library(library)
        provider = Provider(self.root, **kwargs)
        plain = provider.request
        provider.request = lambda *a, **k: numbered(plain(*a, **k))
        self.providers.append(provider)
        return provider

    def started(self, provider):
        """Waits until the routes answer: the endpoint is made before the server takes the port."""
        self.assertEqual(code_of(provider.request("SET", GLARION + "stop_presentation")), SUCCESS)
        return provider

    def session(self, window_manager=True):
        s = XSession(self.root.path)
        self.sessions.append(s)
        if window_manager:
            s.start_window_manager()
        return s

    def fake_app(self, session, name, identifier, windows, **kwargs):
        a = FakeApp(self.root, session, name, identifier, windows, **kwargs)
        self.apps.append(a)
        return a

    def log(self):
        return self.root.log_messages()

    def calls(self, prefix=None):
        calls = self.root.stub_calls()
        return [c for c in calls if prefix is None or c.startswith(prefix)]


class CommandLineTest(ProviderCase):
    def test_a_role_that_is_not_exactly_one_of_the_two_ends_at_once_without_a_log(self):
        for arguments in (["-t", "Glarion", "-i", "0", "-o", "1"], ["-i", "0", "-o", "1", "-t"], []):
            with self.subTest(arguments=arguments):
                provider = self.start(arguments=arguments)
                self.assertEqual(provider.wait(), 0)
                self.assertFalse(os.path.exists(self.root.log_folder()))
                self.assertFalse(os.path.exists(self.root.log_folder("integration")))

    def test_descriptors_that_are_no_numbers_are_logged_and_the_program_ends_with_zero(self):
        provider = self.start(arguments=["-t", "glarion", "-i", "abc", "-o", "9"])
        self.assertEqual(provider.wait(), 0)
        self.assertIn("wrong file descriptors [abc][9]", self.log())
        self.assertTrue(self.log()[0].startswith("App version: "))

    def test_a_descriptor_number_is_read_as_far_as_it_goes_and_the_first_role_wins(self):
        # The read end on descriptor 7, named "7x"; the role given twice, glarion first.
        with self.assertRaises(OSError):
            os.fstat(7)  # free in this process, so that the pipe can take it
        provider = self.start(os.environ["GLARION_STUB"], read_fd_number=7,
                              arguments=lambda r, w: ["-t", "glarion", "-t", "integration", "-i", "%dx" % r,
                                                      "-o", str(w)])
        self.started(provider)
        self.assertEqual(self.calls()[0], "glarion_init")
        # The log reaches its file from the log's writer thread.
        self.assertTrue(wait_until(lambda: os.path.exists(self.root.log_file())))
        self.assertFalse(os.path.exists(self.root.log_folder("integration")))


class LifecycleTest(ProviderCase):
    def test_the_real_library_answers_its_default_settings_and_refuses_a_second_start(self):
        provider = self.started(self.start(os.environ["GLARION_LIBRARY"], display=self.session(False).display))
        code, what, settings = provider.request("GET", GLARION + "settings")
        self.assertEqual(code, SUCCESS, what)
        self.assertEqual(settings["vignette"]["size"], 40)
        self.assertEqual(settings["vignette"]["color"], 2986344448)
        self.assertEqual(settings["laser"]["size"], 4)
        self.assertEqual(settings["laser"]["color"], 4294904064)
        self.assertEqual(code_of(provider.request("SET", GLARION + "start_effect", {}, PARAMS)), SUCCESS)
        self.assertEqual(provider.request("SET", GLARION + "start_effect", {}, PARAMS)[:2],
                         (CONFLICT, "Cannot start the Glarion effect while it is already active"))
        self.assertEqual(code_of(provider.request("SET", GLARION + "stop_effect")), SUCCESS)

    def test_without_the_library_the_effect_routes_fail_and_the_rest_works(self):
        provider = self.started(self.start())
        # The log reaches its file from the log's writer thread.
        failures = wait_until(lambda: [m for m in self.log() if m.startswith("dlopen failure [")])
        self.assertEqual(len(failures), 1)
        for verb, path, body, type_name in (("SET", "start_effect", {}, PARAMS), ("SET", "stop_effect", None, None),
                                            ("GET", "settings", None, None), ("SET", "recenter_effect", None, None),
                                            ("SET", "start_focus_screen", None, None)):
            with self.subTest(path=path):
                self.assertEqual(provider.request(verb, GLARION + path, body, type_name)[:2], (FAULTED, NOT_INITIALIZED))
        self.assertEqual(code_of(provider.request("SET", GLARION + "start_presentation")), SUCCESS)

    def test_the_end_of_the_pipes_and_sigterm_both_end_the_run_in_order(self):
        for ending in ("pipes", "sigterm"):
            with self.subTest(ending=ending):
                provider = self.started(self.start(os.environ["GLARION_STUB"]))
                provider.close_pipes() if ending == "pipes" else provider.terminate()
                self.assertEqual(provider.wait(), 0)
                log = self.log()
                # The endpoint's teardown logs between the two lines.
                self.assertEqual(log[-1], "Exiting main runloop")
                self.assertEqual(log.count("Main run loop stopped"), 1)
                self.assertEqual(self.calls()[-1], "glarion_deinit")
                os.remove(self.root.log_file())

    def test_a_late_library_timer_after_the_endpoint_went_reaches_nothing(self):
        # The stand-in calls the callback from another thread inside glarion_deinit, as a timer firing
        # while the endpoint goes would: the callback is disarmed by then and does nothing.
        provider = self.started(self.start(os.environ["GLARION_STUB"], env={"GLARION_STUB_CALL_IN_DEINIT": "1"}))
        provider.terminate()
        self.assertEqual(provider.wait(), 0)
        self.assertEqual(self.calls()[-2:], ["glarion_deinit", "late callback returned"])
        self.assertEqual(self.log()[-1], "Exiting main runloop")


class StubRoutesTest(ProviderCase):
    def setUp(self):
        super().setUp()
        self.provider = self.started(self.start(os.environ["GLARION_STUB"]))

    def call(self, verb, path, body=None, type_name=None):
        """The request's result and the library calls it made."""
        before = len(self.calls())
        result = self.provider.request(verb, GLARION + path, body, type_name)
        return result, self.calls()[before:]

    def test_each_route_makes_the_library_calls_of_its_handler(self):
        defaults = "vignette=40,0xb2000000,0x0,0x3 magnifier=40,0xffffffff,0xff000000,0x3 laser=4,0xffff0900,0x0,0x3"
        cases = [
            ("start with only the laser as current effect", "SET", "start_effect", {"currentEffect": "LASER"}, PARAMS,
             ["glarion_get_default_settings", "glarion_set_settings effect=3 misc=0 " + defaults,
              "glarion_start_effect"]),
            ("stop, not frozen", "SET", "stop_effect", None, None,
             ["glarion_stop_effect", "glarion_is_effect_frozen -> 0"]),
            ("change to the magnifier", "SET", "change_effect", {"nextEffect": "MAGNIFIER"}, CHANGE,
             ["glarion_get_default_settings", "glarion_set_settings effect=1 misc=0 " + defaults,
              "glarion_change_effect 2"]),
            ("a cursor movement", "SET", "set_cursor_position", {"dx": 5, "dy": -3}, CURSOR,
             ["glarion_set_cursor_position 5 -3"]),
            ("recenter", "SET", "recenter_effect", None, None, ["glarion_recenter_effect"]),
            ("stop frozen while not frozen", "SET", "stop_frozen_effect", None, None,
             ["glarion_is_effect_frozen -> 0"]),
            ("stop focus screen while off", "SET", "stop_focus_screen", None, None,
             ["glarion_is_focus_screen_on -> 0"]),
        ]
        for name, verb, path, body, type_name, expected in cases:
            with self.subTest(name):
                (code, what, _), made = self.call(verb, path, body, type_name)
                self.assertEqual(code, SUCCESS, what)
                self.assertEqual(made, expected)

    def test_a_request_without_its_message_is_refused_with_the_handlers_text(self):
        # A payload of another type never reaches a handler: the server refuses it against the route's type.
        for path, text in (("start_effect", "Glarion start effect wrong format"),
                           ("change_effect", "Glarion change effect wrong format"),
                           ("set_cursor_position", "Glarion cursor position wrong format"),
                           ("settings", "Glarion settings wrong format")):
            with self.subTest(path=path):
                (code, what, _), made = self.call("SET", path)
                self.assertEqual((code, what), (INVALID_ARG, text))
                self.assertEqual([c for c in made if not c.startswith("glarion_get_settings")], [])

    def test_the_route_decides_the_payload_type_whatever_type_is_named(self):
        # Members that fit the route's type are read as it under any "@type"; members that do not fit
        # leave the request without its payload, which the handler refuses with its own text.
        bool_value = "hvx.protocol.util.BoolValue"
        refused = (INVALID_ARG, "Glarion cursor position wrong format")
        cases = [
            ("a cursor movement named a BoolValue", {"dx": 5, "dy": -3}, bool_value, (SUCCESS, ""),
             ["glarion_set_cursor_position 5 -3"]),
            ("a BoolValue's member", {"value": True}, bool_value, refused, []),
            ("a member of the wrong JSON type", {"dx": [5]}, CURSOR, refused, []),
        ]
        for name, body, type_name, expected, calls in cases:
            with self.subTest(name):
                (code, what, _), made = self.call("SET", "set_cursor_position", body, type_name)
                self.assertEqual((code, what), expected)
                self.assertEqual(made, calls)

    def test_settings_after_a_set_listing_the_magnifier_alone(self):
        (code, _, _), _ = self.call("SET", "settings", {"selectedEffects": {"effects": ["MAGNIFIER"]}}, PARAMS)
        self.assertEqual(code, SUCCESS)
        code, _, settings = self.provider.request("GET", GLARION + "settings")
        self.assertEqual(code, SUCCESS)
        self.assertEqual(settings["selectedEffects"]["effects"], ["MAGNIFIER"])
        self.assertEqual((settings["vignette"]["size"], settings["vignette"]["color"]), (40, 2986344448))
        self.assertEqual((settings["laser"]["size"], settings["laser"]["color"]), (4, 4294904064))
        self.assertEqual(settings["vignette"]["cursorControl"], True)

    def test_a_set_while_the_effect_runs_changes_the_current_size_only(self):
        self.call("SET", "start_effect", {"currentEffect": "VIGNETTE"}, PARAMS)
        (code, _, _), made = self.call("SET", "settings", {
            "selectedEffects": {"effects": ["VIGNETTE"]}, "currentEffect": "LASER",
            "vignette": {"size": 55, "freeze": True}, "laser": {"size": 9}}, PARAMS)
        self.assertEqual(code, SUCCESS)
        self.assertEqual(made, ["glarion_get_settings",
                                "glarion_set_settings effect=1 misc=0 vignette=55,0xb2000000,0x0,0x3 "
                                "magnifier=40,0xffffffff,0xff000000,0x3 laser=4,0xffff0900,0x0,0x3"])
        self.assertEqual(self.call("SET", "change_effect", {}, CHANGE)[0][:2],
                         (CONFLICT, "Cannot change the Glarion effect while it is active"))
        self.assertEqual(self.call("SET", "start_focus_screen")[0][:2],
                         (CONFLICT, "Cannot start Focus Screen while the Glarion effect is active"))

    def test_an_effect_change_is_passed_on_once_and_only_after_a_change(self):
        (code, _, _), made = self.call("SET", "on_effect_changed")
        self.assertEqual((code, made), (SUCCESS, []))
        self.call("SET", "change_effect", {"nextEffect": "LASER"}, CHANGE)
        # The stand-in's timer calls back after 500 ms; the provider answers on its run loop.
        self.assertTrue(wait_until(lambda: "glarion_on_effect_changed" in self.calls()))
        (code, _, _), made = self.call("SET", "on_effect_changed")
        self.assertEqual((code, made), (SUCCESS, []))
        self.assertEqual(self.calls().count("glarion_on_effect_changed"), 1)

    def test_a_second_focus_screen_start_closes_it(self):
        self.root.set_stub_state(focus=True)
        (code, _, _), made = self.call("SET", "start_focus_screen")
        self.assertEqual(code, SUCCESS)
        self.assertEqual(made, ["glarion_is_focus_screen_on -> 1", "glarion_stop_effect"])

    def test_without_a_display_the_one_shot_trackers_act_at_once(self):
        # No DISPLAY: no tracker runs, so stop_effect ends a frozen effect and the focus screen ends at once.
        self.root.set_stub_state(frozen=True)
        (code, _, _), made = self.call("SET", "stop_effect")
        self.assertEqual(code, SUCCESS)
        self.assertEqual(made, ["glarion_stop_effect", "glarion_is_effect_frozen -> 1", "glarion_stop_frozen_effect"])
        self.assertTrue(wait_until(lambda: "[input_event_tracker_osx] Failed to create tap event, check "
                                           "Accessibility permissions" in self.log()), self.log())
        self.root.set_stub_state()
        (code, _, _), made = self.call("SET", "start_focus_screen")
        self.assertEqual(made, ["glarion_is_focus_screen_on -> 0", "glarion_is_effect_frozen -> 0",
                                "glarion_stop_effect"])

class MissingFunctionTest(ProviderCase):
    def test_a_library_without_recenter_is_named_once_and_leaves_the_effect_routes_failing(self):
        provider = self.started(self.start(os.environ["GLARION_STUB_NO_RECENTER"]))
        named = lambda: [m for m in self.log() if m.startswith("glarion_") or m.startswith("dlopen")]
        # The log is written by its own thread: the line may reach the file after the routes answer.
        self.assertTrue(wait_until(lambda: named()), self.log())
        lines = named()
        self.assertEqual(len(lines), 1)
        self.assertTrue(lines[0].startswith("glarion_recenter_effect ["), lines)
        self.assertEqual(provider.request("SET", GLARION + "stop_effect")[:2], (FAULTED, NOT_INITIALIZED))
        self.assertEqual(self.calls(), [])


class PresentationTest(ProviderCase):
    """Fake applications on Xvfb with openbox; the provider's presentation broadcasts and library calls."""

    def setUp(self):
        super().setUp()
        self.x = self.session()
        self.provider = None

    def provider_on_display(self, detailed=False):
        if detailed:
            self.root.enable_detailed_logging()
        self.provider = self.started(self.start(os.environ["GLARION_STUB"], display=self.x.display))
        self.provider.subscribe(GLARION + "set_presentation_status")
        return self.provider

    def states(self):
        return [payload(m) for m in self.provider.broadcasts(GLARION + "set_presentation_status")]

    def wait_states(self, count):
        self.assertTrue(wait_until(lambda: len(self.states()) >= count), self.states())
        return self.states()

    def test_a_keynote_show_is_reported_once_kept_behind_another_app_and_ended_once(self):
        keynote = self.fake_app(self.x, "Keynote", "com.apple.Keynote", [{"name": "doc", "title": "Q3"}])
        keynote.activate("doc")
        self.provider_on_display()
        keynote.command('open {"name": "show", "full_screen": true}')
        first = self.wait_states(1)[0]
        self.assertEqual(first.get("inPresentation"), True)
        self.assertEqual(app_type(first), 2)
        self.assertEqual(first.get("processId"), keynote.pid)
        self.assertEqual(first.get("appName"), "Keynote")
        self.assertEqual(first.get("audienceScreenNr"), self.x.screen_number())
        self.assertTrue(wait_until(lambda: "glarion_set_presentation_status 1 %d" % self.x.screen_number()
                                   in self.calls()))
        safari = self.fake_app(self.x, "Safari", "com.apple.Safari", [{"name": "w", "title": "Start"}])
        safari.activate("w")
        keynote.command("close show")
        states = self.wait_states(2)
        self.assertEqual([s.get("inPresentation", False) for s in states], [True, False])
        self.assertEqual(states[1].get("processId"), keynote.pid)

    def test_a_presentation_ends_when_its_application_quits(self):
        keynote = self.fake_app(self.x, "Keynote", "com.apple.Keynote", [{"name": "doc", "title": "Q3"}])
        keynote.activate("doc")
        self.provider_on_display()
        keynote.command('open {"name": "show", "full_screen": true}')
        self.assertEqual(self.wait_states(1)[0].get("inPresentation"), True)
        keynote.stop()
        states = self.wait_states(2)
        self.assertEqual([s.get("inPresentation", False) for s in states], [True, False])
        self.assertTrue(wait_until(lambda: self.calls("glarion_set_presentation_status 0 ")))

    def test_window_titles_name_the_presentation_type(self):
        cases = [
            ("PowerPoint", "com.microsoft.Powerpoint", {"title": "Presentación de PowerPoint - Q3"}, 1),
            ("Chrome", "com.google.Chrome", {"title": "Plan | Prezi", "full_screen": True}, 9),
            ("ChromeB", "com.google.Chrome", {"title": "Prezi", "full_screen": True}, 6),
            ("ChromeC", "com.google.Chrome", {"title": "Q3 - Google Slides", "full_screen": True}, 7),
        ]
        self.provider_on_display()
        for count, (name, identifier, window, expected) in enumerate(cases, start=1):
            with self.subTest(title=window["title"]):
                app = self.fake_app(self.x, name, identifier, [{"name": "doc", "title": "Start"}])
                app.activate("doc")
                app.command("open " + json.dumps(dict(window, name="show")))
                state = self.wait_states(2 * count - 1)[-1]
                self.assertEqual((state.get("inPresentation"), app_type(state), state.get("processId")),
                                 (True, expected, app.pid))
                self.assertEqual(state.get("audienceWndTitle"), window["title"])
                # The show window closed ends it; an application without windows would present on.
                app.command("close show")
                self.assertEqual(self.wait_states(2 * count)[-1].get("inPresentation", False), False)
                app.stop()

    def test_firefox_presents_from_its_start_shortcut_while_full_screen_until_stopped(self):
        firefox = self.fake_app(self.x, "Firefox", "firefox-esr", [{"name": "doc", "title": "Q3.pptx"}],
                                desktop_entry=True)
        firefox.activate("doc")
        self.provider_on_display()
        self.assertEqual(code_of(self.provider.request("SET", GLARION + "start_presentation")), SUCCESS)
        self.assertTrue(wait_until(lambda: len(firefox.key_events()) >= 6), firefox.key_events())
        self.assertEqual([e.split()[:2] for e in firefox.key_events()[:6]],
                         [["KeyPress", "Shift_L"], ["KeyPress", "Super_L"], ["KeyPress", "F5"],
                          ["KeyRelease", "F5"], ["KeyRelease", "Super_L"], ["KeyRelease", "Shift_L"]])
        firefox.command("full_screen doc on")
        state = self.wait_states(1)[0]
        self.assertEqual((state.get("inPresentation"), app_type(state)), (True, 12))
        self.assertEqual(code_of(self.provider.request("SET", GLARION + "stop_presentation")), SUCCESS)
        self.assertTrue(wait_until(lambda: any(e.startswith("KeyRelease Escape") for e in firefox.key_events())))
        self.assertEqual(self.wait_states(2)[1].get("inPresentation", False), False)

    def test_start_shortcuts_follow_the_application_in_front(self):
        cases = [
            ("Keynote", "com.apple.Keynote", "Q3",
             ["KeyPress Alt_L", "KeyPress Super_L", "KeyPress p", "KeyRelease p", "KeyRelease Super_L",
              "KeyRelease Alt_L"]),
            ("PowerPoint", "com.microsoft.Powerpoint", "Q3.pptx",
             ["KeyPress Super_L", "KeyPress Return", "KeyRelease Return", "KeyRelease Super_L"]),
            ("Chrome", "com.google.Chrome", "News", []),
        ]
        self.provider_on_display(detailed=True)
        for name, identifier, title, expected in cases:
            with self.subTest(app=name):
                app = self.fake_app(self.x, name, identifier, [{"name": "doc", "title": title}])
                app.activate("doc")
                self.assertTrue(wait_until(lambda: "app=%s" % name in "".join(self.debug_lines(name))
                                           or self.front_context_is(name)))
                self.assertEqual(code_of(self.provider.request("SET", GLARION + "start_presentation")), SUCCESS)
                if expected:
                    self.assertTrue(wait_until(lambda: len(app.key_events()) >= len(expected)))
                    self.assertEqual([" ".join(e.split()[:2]) for e in app.key_events()], expected)
                else:
                    self.assertTrue(wait_until(lambda: any(
                        "Failed to send shortcut to start presentation, app=Chrome, type=6" in m for m in self.log())))
                    self.assertEqual(app.key_events(), [])
                app.stop()

    def debug_lines(self, name):
        return [m for m in self.log() if "Created context for app \"%s\"" % name in m]

    def front_context_is(self, name):
        return bool(self.debug_lines(name))


class TrackerTest(ProviderCase):
    """The input tracking on Xvfb with openbox, driven by xdotool through XTest."""

    def setUp(self):
        super().setUp()
        self.x = self.session()
        self.provider = self.started(self.start(os.environ["GLARION_STUB"], display=self.x.display))

    def round_trip(self):
        """A request answered after every request before it: the main run loop has done their work."""
        self.assertEqual(code_of(self.provider.request("SET", GLARION + "stop_presentation")), SUCCESS)

    def present(self):
        keynote = self.fake_app(self.x, "Keynote", "com.apple.Keynote", [{"name": "doc", "title": "Q3"}])
        keynote.activate("doc")
        keynote.command('open {"name": "show", "full_screen": true}')
        self.assertTrue(wait_until(lambda: self.calls("glarion_set_presentation_status 1 ")))
        # The status handler has started the keyboard tracker once a later request is answered.
        self.round_trip()
        return keynote

    def test_a_released_arrow_while_presenting_recenters_once(self):
        self.present()
        self.x.xdotool("keydown", "Up")
        self.x.xdotool("keydown", "Left")
        self.x.xdotool("keyup", "Left")
        # The tap hands events on in order: a recenter for a press would come before the release's.
        self.assertTrue(wait_until(lambda: self.calls("glarion_recenter_effect")))
        self.round_trip()
        self.assertEqual(len(self.calls("glarion_recenter_effect")), 1)
        self.x.xdotool("keyup", "Up")
        self.assertTrue(wait_until(lambda: len(self.calls("glarion_recenter_effect")) == 2))
        self.x.xdotool("key", "a")
        self.x.xdotool("keydown", "Down")
        self.x.xdotool("keyup", "Down")
        self.assertTrue(wait_until(lambda: len(self.calls("glarion_recenter_effect")) == 3))
        self.round_trip()
        self.assertEqual(len(self.calls("glarion_recenter_effect")), 3)

    def test_after_a_frozen_stop_the_first_movement_ends_the_frozen_effect_once(self):
        self.root.set_stub_state(frozen=True)
        self.assertEqual(code_of(self.provider.request("SET", GLARION + "stop_effect")), SUCCESS)
        self.assertEqual(self.calls("glarion_stop_frozen_effect"), [])
        # A movement of the XTest pointer (xdotool's absolute mousemove warps, which moves no device).
        self.x.xdotool("mousemove_relative", "--", "-20", "15")
        self.assertTrue(wait_until(lambda: self.calls("glarion_stop_frozen_effect")))
        self.x.xdotool("mousemove_relative", "30", "30")
        self.x.xdotool("click", "1")
        self.x.xdotool("key", "a")
        self.round_trip()
        self.assertEqual(len(self.calls("glarion_stop_frozen_effect")), 1)

    def test_the_focus_screen_ends_at_the_next_click(self):
        self.assertEqual(code_of(self.provider.request("SET", GLARION + "start_focus_screen")), SUCCESS)
        self.assertEqual(self.calls()[-2:], ["glarion_is_focus_screen_on -> 0", "glarion_start_focus_screen"])
        self.root.set_stub_state(focus=True)
        self.x.xdotool("click", "1")
        self.assertTrue(wait_until(lambda: self.calls("glarion_stop_effect")))
        self.assertEqual(self.calls()[-2:], ["glarion_is_focus_screen_on -> 1", "glarion_stop_effect"])

    def test_the_screen_recording_permission_is_broadcast_and_the_request_succeeds(self):
        self.provider.subscribe(GLARION + "screen_recording_permission")
        before = self.calls()
        self.assertEqual(code_of(self.provider.request("SET", GLARION + "screen_recording_permission")), SUCCESS)
        sent = self.provider.wait_for_broadcasts(GLARION + "screen_recording_permission", 1)
        self.assertEqual(len(sent), 1)
        self.assertEqual(payload(sent[0]).get("granted"), True)
        self.assertEqual(self.calls(), before)


if __name__ == "__main__":
    unittest.main()
