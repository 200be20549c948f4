"""A user's program built against the installed API library and its public headers alone: the
stack is installed into a folder of the test's own, the program compiled there with nothing of
the source tree, run, and what it prints compared with the library's literal answers."""
import os
import subprocess
import sys
import tempfile
import unittest

BUILD, HOST, COMPILER = sys.argv[1:4]
del sys.argv[1:4]

EXPECTED = [
    "VandrelExecutionMode(5)",
    "RadioLocation",
    "PersonCounterState(-1)",
    "Unimplemented",
    "1.2.272",
    "(left=1.50m, right=2.00m, depth=3.25m)",
    "StreamSource(2)",
    "grid_tile::SubtilesDestinationLayout(11)",
    "TileInfo: (ID:7, Subtiles: [])",
    "(main at cam1)",
    "(main)",
    "()",
    "Person with id 7 is not found in stream '(main at cam1)'",
    "Cannot get Frame, FrameGetter is not running 9 9 9",
    "0 1 2 3",
]


class InstalledHostTest(unittest.TestCase):
    def test_a_host_of_the_installed_library(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(["cmake", "--install", BUILD, "--prefix", prefix, "--component", "kf4"], check=True,
                           stdout=subprocess.DEVNULL)
            lib = os.path.join(prefix, "lib")
            self.assertTrue(os.path.exists(os.path.join(lib, "libKF4RerAzus_API.so")))
            host = os.path.join(prefix, "host")
            subprocess.run([COMPILER, "-std=c++20", HOST, "-I", os.path.join(prefix, "include"), "-L", lib,
                            "-lKF4RerAzus_API", "-lKF4RerAzus_ImageCore", "-lKF4RerAzus_CameraCore", "-lKF4RerAzus_CVCore",
                            "-lKF4RerAzus_Core", "-lfmt", "-Wl,-rpath," + lib, "-o", host], check=True)
            run = subprocess.run([host], capture_output=True, text=True, timeout=60,
                                 env=dict(os.environ, HVX_LOG_SINK="stderr", HVX_LOG_MASK="*"))
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertEqual(run.stdout.splitlines(), EXPECTED)
            warnings = [line for line in run.stderr.splitlines() if "ExternalDataProducer" in line]
            self.assertEqual(len(warnings), 1, run.stderr)
            self.assertIn("ExternalDataProducer callback is not set. Camera ID: cam1\t", warnings[0])


if __name__ == "__main__":
    unittest.main()
