"""SIGTERM and SIGINT end the real binary within 2 s with exit status 0, even while the camera
blocks: a live GStreamer source at one picture in 1000 s (the read waits), a stream server that
accepts and never answers (the open waits), and a signal that comes during start-up, before the
first picture. Headless and with the window (under Xvfb)."""

import os
import shutil
import signal
import socket
import threading
import time

import harness as h
import headless

# Ends within this after the signal; a service manager waits about as long before SIGKILL.
END_WITHIN_S = 2.0
LIVE_SLOW = ("videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=1/1000 ! "
             "videoconvert ! appsink")


class SilentServer:
    """Accepts connections on 127.0.0.1 and never answers, so an open waits for its timeout."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.url = "http://127.0.0.1:%d/live" % self.sock.getsockname()[1]
        self.connections = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.connections.append(conn)

    def close(self):
        self.sock.close()
        for c in self.connections:
            c.close()


def stalled(line):
    # The frame loop tells that no picture comes while its read or open still waits.
    return line.startswith("Camera: no picture from") or line.startswith("Camera: cannot read a picture")


def started(line):
    return line == "Program: Socket Created"


class Window:
    """The window program with the interface headless.Headless offers for these checks."""

    def __init__(self, binary, workdir, display, args):
        self.p = h.Cvpos(binary, workdir, display, args=list(args))
        self.proc = self.p.proc
        self.args = args

    def output(self):
        return self.p.output()

    def describe(self):
        return "cvpos %s\n%s" % (" ".join(self.args), "\n".join(self.output()[-20:]))

    def close(self):
        self.p.close()


def wait_line(p, predicate, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if any(predicate(l) for l in p.output()):
            return
        h.check(p.proc.poll() is None, "cvpos ended early\n" + p.describe())
        time.sleep(0.02)
    raise h.Failure("no matching line within %.0f s\n%s" % (timeout, p.describe()))


def check_ends(p, sig, what):
    p.proc.send_signal(sig)
    sent = time.monotonic()
    try:
        status = p.proc.wait(10)
    except Exception:  # noqa: BLE001 - a hang is the failure being looked for
        raise h.Failure("%s: cvpos still runs 10 s after %s\n%s" % (what, sig.name, p.describe()))
    took = time.monotonic() - sent
    h.check(status == 0, "%s: exit status %s after %s\n%s" % (what, status, sig.name, p.describe()))
    h.check(took <= END_WITHIN_S, "%s: ended %.1f s after %s\n%s" % (what, took, sig.name, p.describe()))
    print("%-55s status 0 after %.2f s" % (what, took), flush=True)


def test(binary, root, display):
    server = SilentServer()
    try:
        # (what, window?, camera, extra arguments, the line after which the signal goes, signal)
        cases = [
            ("headless, live source blocked in its read, SIGTERM", False, LIVE_SLOW, [], stalled,
             signal.SIGTERM),
            ("headless, live source blocked in its read, SIGINT", False, LIVE_SLOW, [], stalled,
             signal.SIGINT),
            ("headless, stream that never answers its open, SIGTERM", False, server.url, [], stalled,
             signal.SIGTERM),
            # The tracking start waits for the first picture, which never comes.
            ("headless, during the wait for the first picture, SIGTERM", False, server.url,
             ["--mode", "tracking", "--box", "1,1,8,8"], started, signal.SIGTERM),
            ("window, live source blocked in its read, SIGTERM", True, LIVE_SLOW, [], stalled,
             signal.SIGTERM),
            ("window, stream that never answers its open, SIGINT", True, server.url, [], stalled,
             signal.SIGINT),
            ("window, during start-up, SIGTERM", True, server.url, [], started, signal.SIGTERM),
        ]
        for what, window, camera, extra, after, sig in cases:
            wd = h.make_workdir()
            args = ["--no-settings", "--camera", camera] + extra
            p = (Window(binary, wd, display, args) if window
                 else headless.Headless(binary, wd, args))
            try:
                wait_line(p, after, 30.0)
                check_ends(p, sig, what)
            finally:
                p.close()
                shutil.rmtree(wd, ignore_errors=True)
    finally:
        server.close()


if __name__ == "__main__":
    h.main(test)
