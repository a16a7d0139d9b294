"""cvpos --headless as a service runs it: no X server, no window, standard output and standard
error read line by line, ended with SIGTERM. Shared by the unattended/e2e_* tests; telegrams are
received with harness.UdpReceiver on 127.0.0.1."""

import csv
import os
import signal
import subprocess
import sys
import threading
import time

import harness as h

NUMBER = r"(-?\d+\.\d\d)"
ARUCO = r"^\$ARUCOX%sY%sZ%sRO%sPI%sYA%s(E[01])#$" % ((NUMBER,) * 6)


class Headless:
    """The program without a window, started in a working directory of its own."""

    def __init__(self, binary, workdir, args=()):
        env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "CVPOS_AUTOMATION_MAP"):
            env.pop(name, None)
        env["LC_ALL"] = "C.UTF-8"
        self.args = ["--headless"] + list(args)
        self.proc = subprocess.Popen([binary] + self.args, cwd=workdir, env=env,
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self._lock = threading.Lock()
        self._out, self._err = [], []
        self._readers = [threading.Thread(target=self._read, args=(self.proc.stdout, self._out), daemon=True),
                         threading.Thread(target=self._read, args=(self.proc.stderr, self._err), daemon=True)]
        for r in self._readers:
            r.start()

    def _read(self, stream, into):
        for raw in stream:
            with self._lock:
                into.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def output(self):
        with self._lock:
            return list(self._out)

    def errors(self):
        with self._lock:
            return list(self._err)

    def describe(self):
        return "cvpos %s\nstdout:\n%s\nstderr:\n%s" % (
            " ".join(self.args), "\n".join(self.output()[-20:]), "\n".join(self.errors()[-20:]))

    def alive(self, what=""):
        h.check(self.proc.poll() is None,
                "cvpos ended (status %s) %s\n%s" % (self.proc.returncode, what, self.describe()))

    def wait_exit(self, timeout=20.0):
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise h.Failure("cvpos did not end within %.0f s\n%s" % (timeout, self.describe()))
        for r in self._readers:
            r.join(5)
        return status

    def terminate(self, timeout=20.0):
        """SIGTERM, as systemd stops a service; the exit status."""
        self.alive("before SIGTERM")
        self.proc.send_signal(signal.SIGTERM)
        return self.wait_exit(timeout)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def write_settings(path, port, extra=""):
    """A settings file sending the telegrams to 127.0.0.1:port."""
    with open(path, "w") as f:
        f.write("[output]\nhost=127.0.0.1\nport=%d\n%s" % (port, extra))


def rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def wait_rows(p, path, count, timeout=60.0):
    """Waits until the log at path holds `count` rows after its header."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            if len(rows(path)) >= count:
                return
        except FileNotFoundError:
            pass
        p.alive("while waiting for %d log rows" % count)
        time.sleep(0.1)
    raise h.Failure("fewer than %d rows in %s within %.0f s\n%s" % (count, path, timeout, p.describe()))


def main(test, argv=None):
    """Runs test(binary, repo_root) without any X server; exits 0 on success, 1 on failure."""
    argv = argv if argv is not None else sys.argv
    binary = os.path.abspath(argv[1])
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    try:
        test(binary, root)
    except h.Failure as e:
        print("FAILED:", e)
        sys.exit(1)
    print("PASSED")
    sys.exit(0)
