"""The updater framework's pipe channel against python writing the same bytes to a pipe, in the
same run: 100,000 progress lines, and 100,000 lines printed to standard output and captured.
Each rate counts from the first byte the reader gets to the end of file, so the start of either
process is left out. Prints both rates and the framework's rate over python's."""

import os
import subprocess
import sys
import time

UPDATER = os.environ["FWU_TEST_UPDATER"]
COUNT = int(sys.argv[1]) if len(sys.argv) > 1 else 100000


def read_all(fd):
    """Reads to end of file; the seconds from the first byte to the end, and the bytes."""
    chunks = []
    first = None
    while True:
        chunk = os.read(fd, 1 << 16)
        if not chunk:
            break
        if first is None:
            first = time.perf_counter()
        chunks.append(chunk)
    return time.perf_counter() - first, b"".join(chunks)


def updater_run(script):
    r, w = os.pipe()
    child = subprocess.Popen([UPDATER, "-u", "-t", script, "-o", str(w)], pass_fds=(w,),
                             stdout=subprocess.DEVNULL)
    os.close(w)
    seconds, data = read_all(r)
    os.close(r)
    child.wait()
    return seconds, data


WRITER = """
import os, sys
fd = int(sys.argv[1])
lines = open(sys.argv[2], "rb").read().splitlines(keepends=True)
sys.stdin.read(1)
for line in lines:
    os.write(fd, line)
"""


def python_run(data, folder):
    """A python child writing the same lines, one write each, to a pipe."""
    path = os.path.join(folder, "lines")
    with open(path, "wb") as f:
        f.write(data)
    r, w = os.pipe()
    child = subprocess.Popen([sys.executable, "-c", WRITER, str(w), path], pass_fds=(w,), stdin=subprocess.PIPE)
    os.close(w)
    child.stdin.write(b"x")
    child.stdin.close()
    seconds, echoed = read_all(r)
    os.close(r)
    child.wait()
    assert echoed == data
    return seconds


def main():
    import tempfile
    with tempfile.TemporaryDirectory() as folder:
        for name, script, key in (("progress", "progresses:%d" % COUNT, b'{ "progress": '),
                                  ("captured stdout", "prints:%d" % COUNT, b'{ "stdout": ')):
            best_updater, best_python = None, None
            for _ in range(3):
                seconds, data = updater_run(script)
                lines = [l for l in data.splitlines(keepends=True) if l.startswith(key)]
                assert len(lines) == COUNT, (name, len(lines))
                reference = python_run(b"".join(lines), folder)
                best_updater = seconds if best_updater is None else min(best_updater, seconds)
                best_python = reference if best_python is None else min(best_python, reference)
            updater_rate = COUNT / best_updater
            python_rate = COUNT / best_python
            print("%-16s framework %9.0f lines/s   python %9.0f lines/s   ratio %.2f"
                  % (name, updater_rate, python_rate, updater_rate / python_rate))


if __name__ == "__main__":
    main()
