"""Standard output that misbehaves, shared by the faults/e2e_stdout_* tests: a terminal whose
output is on hold (Ctrl-S, tcflow TCOOFF) and never read, and a pipe whose reader closes after
the first line. Standard error is not part of it (see QuietCvpos). Neither may hold the window or the telegram, and neither may end the program:
the datagrams keep arriving on 127.0.0.1 once a second and "Quit" still ends it with status 0."""

import os
import pty
import select
import subprocess
import termios
import threading
import time

import harness as h

# The telegram re-arms one second after each send ends; a little more is the send and the
# event loop's own time.
MOST_S = 1.2


class QuietCvpos(h.Cvpos):
    """The program with its standard output (and standard error) on a descriptor the test
    holds; nothing it prints is read here, so widgets and datagrams are the only witnesses."""

    def __init__(self, binary, workdir, display, out_fd, args=(), env=None):
        # Standard error goes to a file: Qt writes its warnings there from the GUI thread,
        # which a paused terminal would hold as well.
        self.workdir = workdir
        self.display = display
        self.map_path = os.path.join(workdir, ".automation-map")
        e = dict(os.environ)
        e.update({"DISPLAY": display, "CVPOS_AUTOMATION_MAP": self.map_path, "LC_ALL": "C.UTF-8"})
        e.pop("QT_QPA_PLATFORM", None)
        if env:
            e.update(env)
        self.lines = []
        self._lines_lock = threading.Lock()
        with open(os.path.join(workdir, "stderr.txt"), "wb") as err:
            self.proc = subprocess.Popen([binary] + list(args), cwd=workdir, env=e,
                                         stdin=subprocess.DEVNULL, stdout=out_fd, stderr=err)

    def alive(self, what):
        h.check(self.proc.poll() is None, "cvpos ended (status %s) %s" % (self.proc.returncode, what))


class PausedTerminal:
    """A pseudo-terminal with its output on hold from the start; the master is never read."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        termios.tcflow(self.slave, termios.TCOOFF)

    def child_fd(self):
        return self.slave

    def started(self, p):
        os.close(self.slave)  # the program holds its own copy

    def close(self):
        os.close(self.master)


class PipeClosedAfterOneLine:
    """A pipe whose reader takes the first line the program prints and then goes away."""

    def __init__(self):
        self.read_end, self.write_end = os.pipe()
        self.first = None

    def child_fd(self):
        return self.write_end

    def started(self, p):
        os.close(self.write_end)
        got = b""
        end = time.monotonic() + 30
        while b"\n" not in got and time.monotonic() < end:
            ready, _, _ = select.select([self.read_end], [], [], 0.5)
            if ready:
                chunk = os.read(self.read_end, 1)
                h.check(chunk, "standard output ended before the first line")
                got += chunk
            p.alive("before its first line")
        h.check(b"\n" in got, "no line on standard output within 30 s")
        self.first = got.decode("utf-8", "replace").rstrip("\n")
        os.close(self.read_end)
        self.read_end = None

    def close(self):
        if self.read_end is not None:
            os.close(self.read_end)


def connect(p, host, port):
    p.type_into("entry_ip", host)
    p.type_into("entry_port", str(port))
    p.click("button_connect")


def check_every_second(p, rx, seconds, what, kind=None):
    """The datagrams of the next `seconds`: at least a few, none more than MOST_S apart, each
    starting with `kind` when given; the program lives throughout."""
    rx.drain()
    got = h.receive_for(rx, seconds)
    p.alive(what)
    h.check(len(got) >= seconds - 2, "%s: only %d datagrams in %.0f s" % (what, len(got), seconds))
    worst = max(h.gaps([t for t, _, _ in got]), default=0.0)
    print("%s: %d datagrams, at most %.3f s apart" % (what, len(got), worst))
    h.check(worst <= MOST_S, "%s: %.3f s without a datagram" % (what, worst))
    if kind is not None:
        bad = [d for _, d, _ in got if not d.startswith(kind)]
        h.check(not bad, "%s: datagrams that are not %s: %s" % (what, kind, bad[:3]))
    return got


def quit_cleanly(p):
    start = time.monotonic()
    p.click("button_quit")
    status = p.wait_exit(timeout=10.0)
    h.check(status == 0, "Quit ended with status %s" % status)
    print("Quit took %.2f s" % (time.monotonic() - start))


def run(binary, root, display, output, leg):
    """Starts the program with `output` as its standard output, checks it is up, and runs
    leg(p, rx) on it."""
    rx = h.UdpReceiver()
    wd = h.make_workdir(os.path.join(root, "workdir-demo"))
    p = QuietCvpos(binary, wd, display, output.child_fd(),
                   ["--camera", "demo:size=640x480,camera=still,object_start=100000"])
    try:
        output.started(p)
        p.wait_ready()
        connect(p, "127.0.0.1", rx.port)
        end = time.monotonic() + 10
        while rx.drain() == [] and time.monotonic() < end:
            p.alive("after Connect")  # it prints "Program: Socket Connected" there
            time.sleep(0.1)
        h.check(time.monotonic() < end, "no datagram within 10 s of Connect")
        leg(p, rx)
        quit_cleanly(p)
    finally:
        p.close()
        rx.close()
        output.close()


def idle_leg(p, rx):
    """Idle: empty datagrams; a host that cannot be resolved makes the program print "Cannot send
    data UDP" to the stuck output, and the lamp still follows."""
    check_every_second(p, rx, 5, "idle", kind=b"")
    connect(p, "no-such-host.invalid", rx.port)
    p.wait_widget("Indicator_5_UDP", lambda w: w.get("fill") == "grey", timeout=10)
    time.sleep(4)
    p.alive("while it could not send")
    h.check(p.widget("entry_ip").get("background") == "pink", "the host entry is not pink")
    connect(p, "127.0.0.1", rx.port)
    p.wait_widget("Indicator_5_UDP", lambda w: w.get("fill") == "lime", timeout=10)
    check_every_second(p, rx, 6, "idle after a failing host", kind=b"")


def marker_leg(p, rx):
    """Marker mode on the demo scene (entries left empty: id 1, size 10, each told in a line):
    a "$ARUCO" telegram printed and sent every second."""
    p.click("button_aruco")
    p.wait_widget("statusbar_0", lambda w: w["text"].startswith("Output: Aruco:"), timeout=20)
    check_every_second(p, rx, 8, "marker mode", kind=b"$ARUCO")
    p.click("button_stop_all")
    p.wait_widget("statusbar_0", lambda w: w["text"] == "Output:", timeout=10)
    check_every_second(p, rx, 4, "idle after Stop All")


def test_all(binary, root, display, leg):
    for make in (PausedTerminal, PipeClosedAfterOneLine):
        print("-- standard output:", make.__name__)
        output = make()
        run(binary, root, display, output, leg)
        if isinstance(output, PipeClosedAfterOneLine):
            h.check(output.first == "Program: Socket Created", "first line: %r" % output.first)
