"""libKF4RerAzus_Core.so loaded alone by python's ctypes: the C entry points of the stack print
routines and the logger set up from HVX_LOG_SINK and HVX_LOG_MASK."""
import os
import re
import subprocess
import sys
import tempfile
import unittest

LIBRARY = sys.argv.pop(1) if len(sys.argv) > 1 and sys.argv[1].endswith(".so") else os.environ["KF4_CORE"]


def run(calls, **environment):
    """Runs the given C functions of the library in a fresh interpreter; its pid and stderr."""
    script = "import ctypes, os, sys\nlib = ctypes.CDLL(sys.argv[1])\nprint(os.getpid())\n"
    script += "".join("lib.%s()\n" % call for call in calls)
    env = {k: v for k, v in os.environ.items() if not k.startswith("HVX_")}
    env.update(environment)
    result = subprocess.run([sys.executable, "-c", script, LIBRARY], env=env, capture_output=True, text=True,
                            timeout=60)
    if result.returncode != 0:
        raise AssertionError("child failed: " + result.stderr)
    return int(result.stdout.strip()), result.stderr


class CoreLibraryTest(unittest.TestCase):
    def test_the_error_stack_print_writes_one_error_line_to_stderr(self):
        pid, err = run(["hvx_print_current_stacktrace_error"], HVX_LOG_SINK="stderr")
        self.assertRegex(err, r"^\[\d\d:\d\d:\d\d\.\d{3}\] \[%d\] \[0x[0-9a-f]+\] ERR: " % pid)
        self.assertRegex(err, r"\t\[[^\]/:]+:\d+ func:PrintCurrentStacktraceError\]\n$")
        self.assertIn("# ", err)

    def test_the_mask_of_the_environment_filters_the_levels(self):
        _, err = run(["hvx_print_current_stacktrace_info", "hvx_print_current_stacktrace_warn",
                      "hvx_print_current_stacktrace_error", "hvx_print_current_stacktrace"],
                     HVX_LOG_SINK="StdErr", HVX_LOG_MASK="WE")
        self.assertEqual(re.findall(r"\] (\w+): ", err), ["WRN", "ERR"])

    def test_an_unknown_sink_warns_and_logs_nothing(self):
        _, err = run(["hvx_print_current_stacktrace_error"], HVX_LOG_SINK="x")
        self.assertEqual(err, "MessageLogger: Warning: Invalid sink specified in HVX_LOG_SINK env var\n")

    def test_a_bi_sink_writes_the_first_of_its_two_files(self):
        with tempfile.TemporaryDirectory() as folder:
            base = os.path.join(folder, "t")
            _, err = run(["hvx_print_current_stacktrace_error"], HVX_LOG_SINK="bi" + base)
            self.assertEqual(err, "")
            with open(base + ".a.log") as log:
                self.assertIn(" ERR: ", log.read())
            self.assertEqual(os.path.getsize(base + ".b.log"), 0)


if __name__ == "__main__":
    unittest.main()
