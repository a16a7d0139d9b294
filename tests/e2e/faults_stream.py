"""Streams that stall, in the real binary under Xvfb: a stream server on 127.0.0.1 that accepts
and never answers, and one that serves the start of a video and then stalls with the
connection open. The window shows at once, the telegram keeps its one-second rhythm, the outage
is told once, and the window answers throughout."""

import os
import socket
import threading
import time

import harness as h

MAIN = "Computer vision position estimation"
VIDEO = "/usr/share/doc/opencv-doc/examples/data/vtest.avi"
# What the stalling server sends before it stalls: enough for FFmpeg to find the stream and for a
# couple of hundred pictures. Sent at once, not paced, so a busy machine gets the same amount (a
# server paced by time sent too little under load to open the stream, and the program rightly
# told "cannot read a picture" instead of a stall).
SERVE_BYTES = 2_000_000


class Server:
    """A TCP server on 127.0.0.1: the first `serve_bytes` of the video as an HTTP response (0: no
    answer at all), then nothing more while the connection stays open."""

    def __init__(self, serve_bytes):
        self.serve_bytes = serve_bytes
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.connections = []
        self.stop = False
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self.stop:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.connections.append(conn)
            if self.serve_bytes > 0:
                threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            conn.recv(65536)
            data = open(VIDEO, "rb").read()[:self.serve_bytes]
            conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: video/x-msvideo\r\n\r\n")
            conn.sendall(data)
        except OSError:
            pass
        # Stalled: the connection stays open, nothing more comes.

    def close(self):
        self.stop = True
        self.sock.close()
        for c in self.connections:
            try:
                c.close()
            except OSError:
                pass


def run(binary, display, server, seconds, check, enough=lambda p: False):
    """Watches the program for up to `seconds` (at least 8 once `enough` says so)."""
    wd = h.make_workdir()
    rx = h.UdpReceiver()
    url = "http://127.0.0.1:%d/vtest.avi" % server.port
    started = time.monotonic()
    p = h.Cvpos(binary, wd, display, ["--camera", url])
    try:
        p.widget("label_vid_1", window=MAIN, timeout=10)
        shown = time.monotonic() - started
        h.check(shown < 2.5, "the window took %.1f s to show" % shown)
        p.wait_ready(settle=0.5)
        p.type_into("entry_port", str(rx.port))
        p.click("button_connect")
        p.wait_line(lambda l: l == "Program: Socket Connected")
        log = []
        begin = time.monotonic()
        end = begin + seconds
        while time.monotonic() < end and not (time.monotonic() - begin > 8 and enough(p)):
            h.collect(rx, log, 1.0)
            # The window answers a click at once, whatever the stream does.
            n = len(p.output())
            clicked = time.monotonic()
            p.click("button_connect")
            p.wait_line(lambda l: l == "Program: Socket Connected", after=n, timeout=5)
            h.check(time.monotonic() - clicked < 1.0, "a Connect click took %.2f s" % (time.monotonic() - clicked))
        times = [t for t, d, s in log]
        span = time.monotonic() - begin
        h.check(len(times) >= span - 2, "%d datagrams in %.0f s" % (len(times), span))
        for a, b in zip(times, times[1:]):
            h.check(b - a < 1.5, "%.2f s between two telegrams" % (b - a))
        check(p)
        p.click("button_quit")
        h.check(p.wait_exit() == 0, "Quit did not end with exit status 0")
    finally:
        p.close()
        rx.close()


def camera_lines(p):
    return [l for l in p.output() if l.startswith("Camera:")]


def test(binary, root, display):
    # A server that accepts and never answers: no picture, told once, retried in the background.
    silent = Server(0)
    try:
        def silent_check(p):
            lines = camera_lines(p)
            outages = [l for l in lines if "cannot read a picture" in l or "no picture from" in l]
            h.check(len(outages) == 1, "the outage was told %d times: %s" % (len(outages), lines))
            h.check(len(silent.connections) >= 2, "the stream was not retried (%d connections)" % len(silent.connections))
        run(binary, display, silent, 14, silent_check)
    finally:
        silent.close()

    # A server that serves for a while and then stalls with the connection open.
    stalling = Server(SERVE_BYTES)
    try:
        def stalling_check(p):
            # Every reconnection serves a few seconds again and stalls again: each stall is
            # told once, and pictures arriving again are told once.
            lines = camera_lines(p)
            h.check(any("no picture from" in l for l in lines), "the stall was not told: %s" % p.output()[-15:])
            h.check(any("arriving" in l for l in lines), "pictures never arrived: %s" % lines)
            for a, b in zip(lines, lines[1:]):
                h.check(("arriving" in a) != ("arriving" in b), "told twice in a row: %r, %r" % (a, b))
            print("camera lines:", lines)
        def told(p):
            lines = camera_lines(p)
            return any("no picture from" in l for l in lines) and any("arriving" in l for l in lines)
        run(binary, display, stalling, 60, stalling_check, told)
    finally:
        stalling.close()


if __name__ == "__main__":
    h.main(test)
