#!/usr/bin/python3
"""The highlight library libHvxGlarion.dylib through its sixteen C functions, loaded with
ctypes the way the provider loads it. The interface tests need no desktop; the pixel tests
start a private Xvfb with the xcompmgr compositing manager and a full-screen pattern window
(highlight_test_tool pattern), read the overlay windows and the screen with xwd and compare
them, in numpy, with the effects' formulas and the pattern's own.

  glarion_test.py NAME...   run the named tests (InterfaceTest.test_..., PixelTest.test_...)
Paths come from the environment: GLARION_LIBRARY, GLARION_TOOL.
"""

import ctypes
import os
import signal
import struct
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import numpy as np

WAIT = 30.0  # seconds for any awaited state; generous for a loaded machine
LIBRARY = os.environ.get("GLARION_LIBRARY", "")
TOOL = os.environ.get("GLARION_TOOL", "")
SETTINGS = "<iI" + "fIII" * 3
DEFAULTS = (1, 0, 40.0, 0xB2000000, 0, 3, 40.0, 0xFFFFFFFF, 0xFF000000, 3, 4.0, 0xFFFF0900, 0, 3)
FUNCTIONS = {
    "glarion_init", "glarion_deinit", "glarion_get_default_settings", "glarion_get_settings",
    "glarion_set_settings", "glarion_start_effect", "glarion_stop_effect", "glarion_change_effect",
    "glarion_on_effect_changed", "glarion_set_cursor_position", "glarion_stop_frozen_effect",
    "glarion_is_effect_frozen", "glarion_start_focus_screen", "glarion_is_focus_screen_on",
    "glarion_recenter_effect", "glarion_set_presentation_status",
}
CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p)


def eventually(condition, limit=WAIT, step=0.02):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(step)
    return condition()


def thread_name():
    with open("/proc/self/task/%d/comm" % threading.get_native_id()) as f:
        return f.read().strip()


class Library:
    """The library in this process, with a callback that records when and where it ran."""

    def __init__(self):
        self.lib = ctypes.CDLL(LIBRARY)
        self.calls = []
        self.lock = threading.Lock()
        self.callback = CALLBACK(self._called)

    def _called(self, context):
        with self.lock:
            self.calls.append((time.monotonic(), thread_name(), context))

    def init(self):
        self.lib.glarion_init(self.callback, ctypes.c_void_p(7))

    def settings(self, default=False):
        buffer = ctypes.create_string_buffer(56)
        (self.lib.glarion_get_default_settings if default else self.lib.glarion_get_settings)(buffer)
        return struct.unpack(SETTINGS, buffer.raw)

    def set_settings(self, values):
        self.lib.glarion_set_settings(ctypes.create_string_buffer(struct.pack(SETTINGS, *values), 56))

    def call_count(self):
        with self.lock:
            return len(self.calls)


def with_changes(base, **changes):
    """DEFAULTS with fields replaced by name."""
    names = ["effect", "misc", "v_size", "v_color", "v_secondary", "v_flags", "m_size", "m_color",
             "m_secondary", "m_flags", "l_size", "l_color", "l_secondary", "l_flags"]
    values = list(base)
    for name, value in changes.items():
        values[names.index(name)] = value
    return tuple(values)


class InterfaceTest(unittest.TestCase):
    """The functions and the settings record; no desktop is needed."""

    def setUp(self):
        os.environ.pop("DISPLAY", None)
        self.library = Library()

    def test_exports_only_the_sixteen_functions(self):
        out = subprocess.run(["nm", "-D", "--defined-only", LIBRARY], check=True, capture_output=True, text=True).stdout
        names = {line.split()[-1] for line in out.splitlines() if line.strip()}
        self.assertEqual(names, FUNCTIONS)
        dynamic = subprocess.run(["readelf", "-d", LIBRARY], check=True, capture_output=True, text=True).stdout
        self.assertIn("NODELETE", dynamic)

    def test_defaults_also_before_init(self):
        self.assertEqual(self.library.settings(default=True), DEFAULTS)
        self.assertEqual(self.library.settings(), DEFAULTS)
        self.library.init()
        self.assertEqual(self.library.settings(default=True), DEFAULTS)
        self.assertEqual(self.library.lib.glarion_is_effect_frozen(), 0)
        self.assertEqual(self.library.lib.glarion_is_focus_screen_on(), 0)

    def test_written_settings_read_back_clamped_and_masked(self):
        self.library.init()
        cases = [
            ("magnifier size 5", dict(m_size=5.0), dict(m_size=10.0)),
            ("laser size 30", dict(l_size=30.0), dict(l_size=25.0)),
            ("vignette size 100", dict(v_size=100.0), dict(v_size=80.0)),
            ("laser size 0.5", dict(l_size=0.5), dict(l_size=1.0)),
            ("flags 0xFF", dict(v_flags=0xFF, m_flags=0xFF, l_flags=0xFF), dict(v_flags=7, m_flags=7, l_flags=7)),
            ("secondary colours", dict(v_secondary=0x12345678, l_secondary=0x87654321, m_secondary=0xFF00FF00),
             dict(v_secondary=0, l_secondary=0, m_secondary=0xFF00FF00)),
            ("misc flags", dict(misc=0xFF), dict(misc=1)),
            ("effect 7, all listed", dict(effect=7), dict(effect=1)),
            ("effect 7, none listed", dict(effect=7, v_flags=2, m_flags=2, l_flags=2),
             dict(effect=0, v_flags=2, m_flags=2, l_flags=2)),
            ("effect 2 unlisted", dict(effect=2, m_flags=2), dict(effect=1, m_flags=2)),
            ("effect 2 unlisted, laser only", dict(effect=2, v_flags=2, m_flags=2), dict(effect=3, v_flags=2, m_flags=2)),
            ("effect 3 listed", dict(effect=3), dict(effect=3)),
        ]
        for name, written, read in cases:
            with self.subTest(name):
                self.library.set_settings(with_changes(DEFAULTS, **written))
                self.assertEqual(self.library.settings(), with_changes(DEFAULTS, **read))

    def test_a_change_of_effect_calls_back_once_on_the_timer_thread(self):
        self.library.init()
        start = time.monotonic()
        self.library.lib.glarion_change_effect(2)
        self.assertTrue(eventually(lambda: self.library.call_count() >= 1, limit=5))
        at, name, context = self.library.calls[0]
        self.assertGreaterEqual(at - start, 0.45)
        self.assertLessEqual(at - start, 0.70)
        self.assertEqual(name, "(Single Shot Ti")
        self.assertEqual(context, 7)
        self.assertEqual(self.library.settings()[0], 2)
        time.sleep(0.7)  # a second expiry would have come by now
        self.assertEqual(self.library.call_count(), 1)
        self.library.lib.glarion_on_effect_changed()

    def test_a_start_within_the_half_second_cancels_the_callback(self):
        self.library.init()
        self.library.lib.glarion_change_effect(2)
        time.sleep(0.1)
        self.library.lib.glarion_start_effect()
        time.sleep(1.0)
        self.assertEqual(self.library.call_count(), 0)

    def test_changes_to_none_or_an_unlisted_effect_do_nothing(self):
        self.library.init()
        self.library.set_settings(with_changes(DEFAULTS, m_flags=2))
        for effect in (0, 2, 5):
            self.library.lib.glarion_change_effect(effect)
        time.sleep(1.0)
        self.assertEqual(self.library.call_count(), 0)
        self.assertEqual(self.library.settings()[0], 1)

    def test_effect_calls_before_init_are_ignored(self):
        self.library.lib.glarion_change_effect(2)
        self.library.lib.glarion_start_effect()
        self.library.lib.glarion_set_cursor_position(5, 5)
        self.library.lib.glarion_set_presentation_status(5, 3)
        time.sleep(0.7)
        self.assertEqual(self.library.call_count(), 0)
        self.assertEqual(self.library.settings(), DEFAULTS)


def read_xwd(path):
    """An xwd dump as (depth, pixels as height x width x [blue, green, red, alpha])."""
    with open(path, "rb") as f:
        data = f.read()
    header = struct.unpack(">25I", data[:100])
    header_size, depth, width, height = header[0], header[3], header[4], header[5]
    byte_order, bits_per_pixel, bytes_per_line, colours = header[7], header[11], header[12], header[19]
    offset = header_size + colours * 12
    assert bits_per_pixel == 32, bits_per_pixel
    rows = np.frombuffer(data[offset:offset + bytes_per_line * height], dtype=np.uint8).reshape(height, bytes_per_line)
    pixels = rows[:, :width * 4].reshape(height, width, 4)
    if byte_order == 1:  # most significant byte first
        pixels = pixels[:, :, ::-1]
    return depth, pixels.astype(np.int32)


def pattern(width, height, n):
    """The pattern window's pixels as blue, green, red."""
    y, x = np.mgrid[0:height, 0:width]
    return np.dstack([(x >> 3) & 255, (y >> 3) & 255, (((x + y) >> 4) + 60 * n) & 255]).astype(np.float64)


def bilinear(picture, px, py):
    """The picture sampled at continuous pixel positions (texel centres at i + 0.5)."""
    h, w = picture.shape[:2]
    fx, fy = np.clip(px - 0.5, 0, w - 1), np.clip(py - 0.5, 0, h - 1)
    x0, y0 = np.floor(fx).astype(int), np.floor(fy).astype(int)
    x1, y1 = np.minimum(x0 + 1, w - 1), np.minimum(y0 + 1, h - 1)
    ax, ay = (fx - x0)[..., None], (fy - y0)[..., None]
    top = picture[y0, x0] * (1 - ax) + picture[y0, x1] * ax
    bottom = picture[y1, x0] * (1 - ax) + picture[y1, x1] * ax
    return top * (1 - ay) + bottom * ay


def edge_band(distances, edges):
    """The 2 pixels inside each edge where the soft edge ramps (and the half pixel beyond it)."""
    band = np.zeros(distances.shape, dtype=bool)
    for edge in edges:
        band |= (distances > edge - 2) & (distances < edge + 0.5)
    return band


def smoothstep(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3 - 2 * t)


# Where the graphics stack and the desktop's programs keep their caches (Mesa's shader cache,
# else below ~/.cache): in the case's own folder, for this process (the library runs in it) and
# for the programs it starts.
CACHE_VARIABLES = ("XDG_CACHE_HOME", "MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR")


def own_caches(test, folder):
    cache = os.path.join(folder, "cache")
    for name in CACHE_VARIABLES:
        previous = os.environ.get(name)
        test.addCleanup(lambda n=name, p=previous: os.environ.pop(n, None) if p is None else os.environ.update({n: p}))
        os.environ[name] = cache


class XServer:
    """A private Xvfb (on a display number it picks itself), optionally with xcompmgr. It is
    stopped as a server wants to be, so that it removes its socket and lock file from the
    system's /tmp: SIGTERM, and SIGKILL only when it has not ended after a while."""

    def __init__(self, folder, width, height, compositor=True):
        self.folder = folder
        read, write = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0", "%dx%dx24" % (width, height),
             "-noreset"], pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as f:
            while not number.endswith(b"\n"):
                c = f.read(1)
                if not c:
                    break
                number += c
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        self.children = []
        if compositor:
            self.children.append(subprocess.Popen(["xcompmgr"], env=self.env, stdout=subprocess.DEVNULL,
                                                  stderr=subprocess.DEVNULL))
            # The compositing manager owns the screen's compositing selection once it runs.
            if not eventually(self.compositor_ready):
                raise RuntimeError("xcompmgr did not start")

    def compositor_ready(self):
        return subprocess.run([sys.executable, "-c", SELECTION_OWNER], env=self.env, capture_output=True,
                              text=True).stdout.strip() not in ("", "0")

    def run(self, command):
        return subprocess.run(command, shell=True, env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode

    def output(self, command):
        return subprocess.run(command, shell=True, env=self.env, capture_output=True, text=True).stdout

    def start(self, argv):
        p = subprocess.Popen(argv, env=self.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.children.append(p)
        return p

    def stop(self):
        for p in reversed(self.children):
            if p.poll() is None:
                p.kill()
            p.wait()
        self.server.terminate()
        try:
            self.server.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.server.kill()
            self.server.wait()

    def dump(self, window=None):
        path = os.path.join(self.folder, "dump.xwd")
        target = ["-id", window] if window else ["-root"]
        subprocess.run(["xwd", "-silent", "-out", path] + target, env=self.env, check=True)
        return read_xwd(path)

    def overlays(self):
        """The mapped overlay windows, as (id, geometry)."""
        found = []
        for line in self.output("xwininfo -root -children").splitlines():
            if '"Glarion overlay"' not in line:
                continue
            window = line.split()[0]
            info = self.output("xwininfo -id " + window)
            if "IsViewable" in info:
                found.append((window, line.split(")")[-1].split()[0]))
        return found

    def pointer(self):
        out = self.output("xdotool getmouselocation")
        fields = dict(item.split(":") for item in out.split())
        return int(fields["x"]), int(fields["y"])


# Prints the owner of the screen's compositing selection (0 for none).
SELECTION_OWNER = r"""
import ctypes
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetSelectionOwner.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
d = x.XOpenDisplay(None)
print(x.XGetSelectionOwner(d, x.XInternAtom(d, b"_NET_WM_CM_S0", 0)) if d else 0)
"""


class PixelTest(unittest.TestCase):
    """The effects on a 1920 x 1080 screen over the pattern, the pointer at (1440, 810)."""

    W, H = 1920, 1080

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="glarion-")
        # Removed last, once the server that writes there has stopped.
        self.addCleanup(shutil.rmtree, self.folder, True)
        own_caches(self, self.folder)
        self.x = XServer(self.folder, self.W, self.H)
        self.addCleanup(self.x.stop)
        self.pattern = self.x.start([TOOL, "pattern"])
        self.assertEqual(self.pattern.stdout.readline().strip(), "ready 0")
        self.x.run("xdotool mousemove 1440 810")
        self.assertTrue(eventually(lambda: self.x.pointer() == (1440, 810)))
        os.environ["DISPLAY"] = self.x.display
        self.library = Library()
        self.library.init()

    def start(self, **changes):
        self.library.set_settings(with_changes(DEFAULTS, **changes))
        self.library.lib.glarion_start_effect()

    def overlay(self):
        """The one full-screen overlay shown, once it is there."""
        found = eventually(lambda: [w for w, g in self.x.overlays() if g.startswith("1920x1080+0+0")])
        self.assertTrue(found, "no overlay window")
        return found[0]

    def distances(self, cx, cy):
        y, x = np.mgrid[0:self.H, 0:self.W]
        return np.hypot(x + 0.5 - cx, y + 0.5 - cy)

    # The effect's centre: the pointer's row read as desktop y = 1079 - 810, drawn half a row lower.
    CX, CY = 1440.0, 811.0

    def geometry(self, cx, cy, pixels_per_unit):
        """Per pixel: the distance from the centre in pixels and in plane units, and fwidth of the latter."""
        y, x = np.mgrid[0:self.H, 0:self.W]
        dx, dy = x + 0.5 - cx, y + 0.5 - cy
        dpx = np.hypot(dx, dy)
        fwidth = (np.abs(dx) + np.abs(dy)) / np.maximum(dpx, 1e-9) / pixels_per_unit
        return dpx, dpx / pixels_per_unit, fwidth

    def assert_near_formula(self, pixels, expected, band):
        """Within 2 levels of the formula off the edge band."""
        off = ~band
        self.assertLessEqual(np.abs(pixels[off] - expected[off]).max(), 2)

    def test_vignette_clears_a_disc_around_the_pointer(self):
        self.start()
        window = self.overlay()
        self.assertTrue(eventually(lambda: self.x.dump(window)[1][50, 50, 3] == 178))
        depth, pixels = self.x.dump(window)
        self.assertEqual(depth, 32)
        # 200 plane units per half of 1080 pixels; uRadius 80, the disc 216 pixels.
        dpx, d, fwidth = self.geometry(self.CX, self.CY, 2.7)
        a = smoothstep(80 - fwidth, 80, d)
        expected = np.dstack([np.zeros_like(a)] * 3 + [a * 178])
        band = edge_band(dpx, (216,))
        self.assert_near_formula(pixels, expected, band)
        # On the screen: the pattern unchanged inside, darkened by the vignette's alpha outside.
        _, screen = self.x.dump()
        darkened = pattern(self.W, self.H, 0) * (1 - expected[:, :, 3:] / 255)
        self.assertLessEqual(np.abs(screen[:, :, :3][~band] - darkened[~band]).max(), 2)
        inside = dpx < 215
        np.testing.assert_allclose(darkened[dpx < 214], pattern(self.W, self.H, 0)[dpx < 214])
        self.assertTrue(inside.any())

    def lens(self, n, cx, cy, box):
        """The magnifier's pixels in the box (rows, columns) by the formula: the pattern doubled about
        the centre, rings 3.75 px wide; and the edge band."""
        rows, cols = box
        dpx, d, fwidth = (v[rows, cols] for v in self.geometry(cx, cy, 5.4))  # twofold: 400 units per 1080 px
        R, w = 40.0, 7.5 / 2160 * 200
        y, x = np.mgrid[0:self.H, 0:self.W]
        y, x = y[rows, cols], x[rows, cols]
        s = np.dstack([bilinear(self.patterns[n], cx + (x + 0.5 - cx) / 2, cy + (y + 0.5 - cy) / 2) / 255,
                       np.ones(dpx.shape)])
        inner, outer, clear = np.array([1.0, 1, 1, 1]), np.array([0.0, 0, 0, 1]), np.zeros(4)
        a_inner = smoothstep(R - fwidth - 2 * w, R - 2 * w, d)[..., None]
        a_middle = smoothstep(R - fwidth - w, R - w, d)[..., None]
        a_outer = smoothstep(R - fwidth, R, d)[..., None]
        r0 = s * (1 - a_inner) + inner * a_inner
        r1 = outer * (1 - a_outer) + clear * a_outer
        expected = (r0 * (1 - a_middle) + r1 * a_middle) * 255
        return expected, edge_band(dpx, (216, 216 - 3.75, 216 - 7.5))

    def lens_matches(self, window, n, cx, cy):
        _, pixels = self.x.dump(window)
        box = (slice(int(cy) - 220, int(cy) + 220), slice(int(cx) - 220, int(cx) + 220))
        expected, band = self.lens(n, cx, cy, box)
        inside = pixels[box]
        return np.abs(inside[~band] - expected[~band]).max() <= 2

    def test_magnifier_doubles_the_live_screen_inside_two_rings(self):
        self.patterns = [pattern(self.W, self.H, n) for n in (0, 1)]
        self.start(effect=2)
        window = self.overlay()
        self.assertTrue(eventually(lambda: self.lens_matches(window, 0, self.CX, self.CY)))
        _, pixels = self.x.dump(window)
        dpx = self.geometry(self.CX, self.CY, 5.4)[0]
        # The rings in their colours, clear outside.
        ring = pixels[(dpx > 209.5) & (dpx < 210.5)]
        np.testing.assert_array_equal(ring, np.broadcast_to([255, 255, 255, 255], ring.shape))
        ring = pixels[(dpx > 213.2) & (dpx < 214.2)]
        np.testing.assert_array_equal(ring, np.broadcast_to([0, 0, 0, 255], ring.shape))
        np.testing.assert_array_equal(pixels[dpx > 217], 0)

        # The live screen: a new pattern shows in the lens.
        self.pattern.stdin.write("next\n")
        self.pattern.stdin.flush()
        self.assertEqual(self.pattern.stdout.readline().strip(), "ready 1")
        self.assertTrue(eventually(lambda: self.lens_matches(window, 1, self.CX, self.CY)))

        # Moved in small steps over where its rings were, the lens never shows them.
        cx = self.CX
        for _ in range(3):
            self.library.lib.glarion_set_cursor_position(-12, 0)
            cx -= 12
            self.assertTrue(eventually(lambda: self.lens_matches(window, 1, cx, self.CY)), "at x %s" % cx)

    def test_laser_dot_is_blended_by_its_own_alpha(self):
        self.start(effect=3)
        window = self.overlay()
        self.assertTrue(eventually(lambda: self.x.dump(window)[1][810, 1440, 3] == 255))
        _, pixels = self.x.dump(window)
        dpx, d, _ = self.geometry(self.CX, self.CY, 2.7)
        R = 8.0  # 4 percent of 200
        k = R / 10
        laser = np.array([0.0, 9 / 255, 1.0])  # blue, green, red of 0xFF0900
        z0, z1 = smoothstep(0, k, d), smoothstep(k, 0.65 * R, d)
        z2 = smoothstep(0.65 * R, 0.72 * R, d)
        rgb = np.zeros(d.shape + (3,))
        alpha = np.zeros(d.shape)
        core = z0 < 1
        rgb[core] = (1 - z0[core])[:, None] + z0[core][:, None] * laser
        alpha[core] = 1.0
        ring = ~core & (z1 < 1)
        rgb[ring] = laser
        alpha[ring] = 1 - z1[ring] + 0.15 * z1[ring]
        fade = ~core & ~ring & (z2 < 1)
        rgb[fade] = laser
        alpha[fade] = 0.15 * (1 - z2[fade])
        # Blended over a clear drawable: colour x alpha, alpha x alpha.
        expected = np.dstack([rgb * alpha[..., None], alpha * alpha]) * 255
        self.assert_near_formula(pixels, expected, np.zeros(d.shape, dtype=bool))
        np.testing.assert_array_equal(pixels[dpx > 0.72 * R * 2.7 + 0.5], 0)
        # The white centre: the four pixels about it the brightest, red full, green and blue alike.
        centre = pixels[810:812, 1439:1441].reshape(-1, 4)
        self.assertTrue((centre[:, 2] == 255).all() and (centre[:, 3] == 255).all(), centre)
        self.assertGreaterEqual(centre[:, 0].min(), 180)
        self.assertEqual(pixels[:, :, 0].max(), centre[:, 0].max())

    def test_opacity_rises_over_half_a_second(self):
        started = time.monotonic()
        self.start()
        window = self.overlay()
        samples = []
        while not samples or samples[-1][1] < 178:
            alpha = self.x.dump(window)[1][50, 50, 3]
            samples.append((time.monotonic() - started, alpha))
            self.assertLess(samples[-1][0], WAIT)
        full_at = next(t for t, a in samples if a == 178)
        self.assertGreaterEqual(full_at, 0.45)
        early = [a for t, a in samples if t < 0.35]
        self.assertTrue(all(a < 178 for a in early), samples)

    def test_focus_screen_is_black(self):
        self.library.lib.glarion_start_focus_screen()
        self.assertTrue(eventually(lambda: self.library.lib.glarion_is_focus_screen_on() == 1))
        window = self.overlay()
        self.assertTrue(eventually(lambda: (self.x.dump(window)[1] == [0, 0, 0, 255]).all()))
        self.assertTrue(eventually(lambda: (self.x.dump()[1][:, :, :3] == 0).all()))
        self.library.lib.glarion_stop_effect()
        self.assertTrue(eventually(lambda: self.library.lib.glarion_is_focus_screen_on() == 0))

    def test_pointer_only_mode_moves_the_pointer(self):
        self.start(effect=0, v_flags=2, m_flags=2, l_flags=2)
        self.assertEqual(self.library.settings()[0], 0)
        before = self.x.pointer()
        self.library.lib.glarion_set_cursor_position(10, 20)
        self.assertTrue(eventually(lambda: self.x.pointer() == (before[0] + 10, before[1] + 20)),
                        "%s then %s" % (before, self.x.pointer()))

    def test_unloading_after_deinit_leaves_the_effect_up(self):
        child = self.x.start([sys.executable, "-c", CHILD, LIBRARY])
        self.assertEqual(child.stdout.readline().strip(), "unloaded")
        # The fade-in, begun before the unloading, runs on to its end in the library's threads.
        windows = eventually(lambda: [w for w, g in self.x.overlays() if g.startswith("1920x1080+0+0")])
        self.assertTrue(windows, self.x.output("xwininfo -root -children"))
        self.assertTrue(eventually(lambda: self.x.dump(windows[0])[1][50, 50, 3] == 178))
        self.assertIsNone(child.poll(), "the process ended")
        self.assertIn('"Glarion overlay"', self.x.output("xwininfo -root -children"))


# Loads the library, starts a vignette, de-initialises and unloads it at once, then stays.
CHILD = r"""
import ctypes, sys, time, _ctypes
lib = ctypes.CDLL(sys.argv[1])
lib.glarion_init(None, None)
lib.glarion_start_effect()
lib.glarion_deinit()
handle = lib._handle
del lib
_ctypes.dlclose(handle)
print("unloaded", flush=True)
time.sleep(60)
"""


class FocusTitleTest(unittest.TestCase):
    """A focus screen made by the test tool with the title "Focus" on a 2560 x 1440 screen."""

    def test_title_lies_in_the_middle_band_in_light_grey(self):
        folder = tempfile.mkdtemp(prefix="glarion-")
        self.addCleanup(shutil.rmtree, folder, True)
        own_caches(self, folder)
        x = XServer(folder, 2560, 1440)
        self.addCleanup(x.stop)
        tool = x.start([TOOL, "focus", "Focus"])
        self.assertEqual(tool.stdout.readline().strip(), "ready")
        found = eventually(lambda: [w for w, g in x.overlays() if g.startswith("2560x1440+0+0")])
        self.assertTrue(found)
        self.assertTrue(eventually(lambda: x.dump(found[0])[1][0, 0, 3] == 255))
        _, pixels = x.dump(found[0])
        lit = np.argwhere(pixels[:, :, :3].max(axis=2) > 0)
        self.assertGreater(len(lit), 50)
        # Font size 32 (24 on 1920 points across): the band from row (1440 - 32) / 2.
        self.assertGreaterEqual(lit[:, 0].min(), 704)
        self.assertLess(lit[:, 0].max(), 736)
        bgr = pixels[:, :, :3].reshape(-1, 3)
        self.assertLessEqual(bgr[:, 2].max(), 218)
        self.assertLessEqual(bgr[:, 1].max(), 220)
        self.assertLessEqual(bgr[:, 0].max(), 221)
        np.testing.assert_array_equal(pixels[:, :, 3], 255)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[1:], verbosity=2)
