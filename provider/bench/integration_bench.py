"""Timed by hand, never a test: SET "/app/teams/mic" through the real provider's pipes until a fake Teams
on a private Xvfb with openbox sees the shortcut's KeyRelease, as a ratio to the 5 ms the plug-in holds the
key down. Prints the median and the 99th percentile.

    build/bench/integration_bench [toggles]
"""

import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from provider_harness import FakeApp, Provider, Root, XSession, wait_until  # noqa: E402

HOLD_MS = 5.0


def main():
    toggles = int(sys.argv[1]) if len(sys.argv) > 1 else 100
    root = Root()
    root.install_plugin(os.environ["INTEGRATION_PLUGIN"])
    session = XSession(root.path)
    session.start_window_manager()
    teams = FakeApp(root, session, "Microsoft Teams", "com.microsoft.teams2",
                    [{"name": "meeting", "title": "Meeting compact view | Microsoft Teams"}])
    provider = Provider(root, role="integration", display=session.display)
    try:
        provider.request("GET", "/app/zoom/mic")
        samples = []
        for _ in range(toggles):
            before = len([l for l in teams.key_events() if l.startswith("KeyRelease")])
            sent = time.monotonic() * 1000.0
            provider.request("SET", "/app/teams/mic")
            wait_until(lambda: len([l for l in teams.key_events() if l.startswith("KeyRelease")]) > before,
                       interval=0.001)
            release = [l for l in teams.key_events() if l.startswith("KeyRelease")][before]
            seen = float(release.rsplit("ms=", 1)[1])
            samples.append(seen - sent)
        samples.sort()
        median = statistics.median(samples)
        p99 = samples[min(len(samples) - 1, int(round(0.99 * (len(samples) - 1))))]
        print("SET /app/teams/mic to the application's KeyRelease, %d toggles" % toggles)
        print("  median %.2f ms (%.2f x the 5 ms hold)" % (median, median / HOLD_MS))
        print("  p99    %.2f ms (%.2f x the 5 ms hold)" % (p99, p99 / HOLD_MS))
    finally:
        provider.stop()
        teams.stop()
        session.stop()
        root.remove()


if __name__ == "__main__":
    main()
