"""Drives the real cvpos binary under Xvfb as an operator would: mouse clicks and typing with
xdotool, the screen read back with xwd, telegrams received on a UDP socket on 127.0.0.1.

Widgets are found through the automation map that cvpos writes when CVPOS_AUTOMATION_MAP is set
(every named widget with its screen rectangle, state and text)."""

import json
import os
import queue
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

import numpy as np


class Failure(Exception):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)


class Xvfb:
    def __init__(self, width=1920, height=1080):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            number = f.readline().strip()
        check(number, "Xvfb did not start")
        self.display = ":" + number

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()


class Cvpos:
    """The program under test, started in a working directory of its own."""

    def __init__(self, binary, workdir, display, args=(), env=None):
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
        self.proc = subprocess.Popen([binary] + list(args), cwd=workdir, env=e,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            with self._lines_lock:
                self.lines.append((time.monotonic(), line))

    def output(self):
        with self._lines_lock:
            return [l for _, l in self.lines]

    def wait_line(self, predicate, timeout=20.0, after=0):
        """Waits for a printed line (index >= after) that satisfies predicate; returns it."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            lines = self.output()
            for l in lines[after:]:
                if predicate(l):
                    return l
            check(self.proc.poll() is None, "cvpos ended early; output:\n" + "\n".join(lines[-30:]))
            time.sleep(0.05)
        raise Failure("no matching line within %.0f s; output:\n%s" % (timeout, "\n".join(self.output()[-30:])))

    def widgets(self):
        try:
            with open(self.map_path) as f:
                return [json.loads(l) for l in f if l.strip()]
        except (FileNotFoundError, json.JSONDecodeError):
            return []

    def widget(self, name, window=None, timeout=20.0, visible=True):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for w in self.widgets():
                if w["name"] == name and (window is None or w["window"] == window) and \
                        (not visible or w["visible"]):
                    return w
            check(self.proc.poll() is None, "cvpos ended early; output:\n" + "\n".join(self.output()[-30:]))
            time.sleep(0.1)
        raise Failure("widget %s not shown within %.0f s" % (name, timeout))

    def wait_widget(self, name, predicate, timeout=20.0, window=None):
        end = time.monotonic() + timeout
        w = None
        while time.monotonic() < end:
            w = self.widget(name, window=window, timeout=timeout)
            if predicate(w):
                return w
            time.sleep(0.1)
        raise Failure("widget %s never reached the wanted state; last: %s" % (name, w))

    def xdotool(self, *args):
        subprocess.run(["xdotool"] + [str(a) for a in args], check=True,
                       env=dict(os.environ, DISPLAY=self.display))

    def move_to(self, x, y):
        # "mousemove --sync" waits for the pointer to move, for ever when it is already there.
        out = subprocess.run(["xdotool", "getmouselocation", "--shell"], stdout=subprocess.PIPE,
                             env=dict(os.environ, DISPLAY=self.display)).stdout.decode()
        here = dict(l.split("=", 1) for l in out.split() if "=" in l)
        if (int(here.get("X", -1)), int(here.get("Y", -1))) != (int(x), int(y)):
            self.xdotool("mousemove", "--sync", x, y)

    def click_at(self, x, y):
        self.move_to(x, y)
        time.sleep(0.05)
        self.xdotool("click", "1")

    def wait_ready(self, settle=1.0):
        """Waits until the main window is on screen and has settled, so a first click is not
        lost."""
        self.wait_widget("button_quit", lambda w: w["visible"] and w["w"] > 0)
        time.sleep(settle)

    def click(self, name, window=None):
        w = self.wait_widget(name, lambda w: w["enabled"], window=window)
        self.click_at(w["x"] + w["w"] // 2, w["y"] + w["h"] // 2)

    def type_into(self, name, text, window=None):
        w = self.widget(name, window=window)
        # A triple click selects the whole text of an entry; typing replaces it.
        self.move_to(w["x"] + w["w"] // 2, w["y"] + w["h"] // 2)
        self.xdotool("click", "--repeat", "3", "--delay", "80", "1")
        time.sleep(0.1)
        self.xdotool("key", "ctrl+a")
        if text:
            self.xdotool("type", "--delay", "20", text)
        else:
            self.xdotool("key", "BackSpace")

    def drag(self, x0, y0, x1, y1, steps=10):
        self.move_to(x0, y0)
        self.xdotool("mousedown", "1")
        for i in range(1, steps + 1):
            self.move_to(x0 + (x1 - x0) * i // steps, y0 + (y1 - y0) * i // steps)
            time.sleep(0.02)
        self.xdotool("mouseup", "1")

    def key(self, *keys):
        self.xdotool("key", *keys)

    def screenshot(self):
        return screenshot(self.display)

    def wait_exit(self, timeout=10.0):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("cvpos did not end within %.0f s" % timeout)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def close_window(display, title):
    """Asks every window titled `title` to close, as a window manager's close button does (a
    WM_DELETE_WINDOW client message)."""
    import ctypes

    ids = subprocess.run(["xdotool", "search", "--name", "^%s$" % title], stdout=subprocess.PIPE,
                         env=dict(os.environ, DISPLAY=display)).stdout.split()
    check(ids, "no window titled %r" % title)
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]

    dpy = x11.XOpenDisplay(display.encode())
    check(dpy, "cannot open display %s" % display)
    protocols = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    delete = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    for wid in ids:
        ev = ClientMessage()
        ev.type = 33  # ClientMessage
        ev.window = int(wid)
        ev.message_type = protocols
        ev.format = 32
        ev.data[0] = delete
        ev.data[1] = 0  # CurrentTime
        x11.XSendEvent(dpy, int(wid), 0, 0, ctypes.byref(ev))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


def screenshot(display):
    """The whole X screen as an RGB numpy array (height, width, 3)."""
    raw = subprocess.run(["xwd", "-root", "-silent", "-display", display], check=True,
                         stdout=subprocess.PIPE).stdout
    header = struct.unpack(">25I", raw[:100])
    header_size, width, height = header[0], header[4], header[5]
    bits_per_pixel, bytes_per_line, ncolors = header[11], header[12], header[19]
    byte_order = header[7]
    check(bits_per_pixel in (24, 32), "unexpected xwd depth %d" % bits_per_pixel)
    n = bits_per_pixel // 8
    offset = header_size + ncolors * 12
    data = np.frombuffer(raw, dtype=np.uint8, count=bytes_per_line * height, offset=offset)
    px = data.reshape(height, bytes_per_line)[:, :width * n].reshape(height, width, n)
    if byte_order == 0:  # LSBFirst: B, G, R(, X)
        return px[:, :, [2, 1, 0]].copy()
    return px[:, :, [n - 3, n - 2, n - 1]].copy()


def save_png(path, rgb):
    """Writes an RGB array as PNG (for looking at a failure)."""
    h, w, _ = rgb.shape
    rows = b"".join(b"\x00" + rgb[y].tobytes() for y in range(h))

    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xffffffff)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + \
        chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


class UdpReceiver:
    """A socket bound on 127.0.0.1 that keeps every datagram with its arrival time and sender."""

    def __init__(self, port=0):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", port))
        self.port = self.sock.getsockname()[1]
        self.datagrams = queue.Queue()
        self._stop = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        self.sock.settimeout(0.2)
        while not self._stop:
            try:
                data, sender = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            self.datagrams.put((time.monotonic(), data, sender))

    def next(self, timeout=5.0):
        try:
            return self.datagrams.get(timeout=timeout)
        except queue.Empty:
            raise Failure("no datagram within %.0f s" % timeout)

    def wait_for(self, predicate, timeout=20.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            t, data, sender = self.next(max(0.1, end - time.monotonic()))
            if predicate(data):
                return t, data, sender
        raise Failure("no matching datagram within %.0f s" % timeout)

    def drain(self):
        out = []
        while True:
            try:
                out.append(self.datagrams.get_nowait())
            except queue.Empty:
                return out

    def close(self):
        self._stop = True
        self.sock.close()


def make_workdir(source_dir=None):
    """A fresh working directory with Calibration/, Cal_Images/ and the icon, optionally seeded
    from one of the repository's working directories."""
    d = tempfile.mkdtemp(prefix="cvpos-e2e-")
    if source_dir:
        for name in os.listdir(source_dir):
            src = os.path.join(source_dir, name)
            if os.path.isdir(src):
                shutil.copytree(src, os.path.join(d, name))
            else:
                shutil.copy(src, d)
    os.makedirs(os.path.join(d, "Calibration"), exist_ok=True)
    os.makedirs(os.path.join(d, "Cal_Images"), exist_ok=True)
    return d



def scene_time(truth_path):
    """Scene time in seconds of the demo scene's latest read, from its truth file (one JSON line
    per read); None before the first read."""
    try:
        with open(truth_path, "rb") as f:
            f.seek(0, os.SEEK_END)
            f.seek(max(0, f.tell() - 4096))
            tail = f.read().decode("utf-8", "replace").splitlines()
    except FileNotFoundError:
        return None
    for line in reversed(tail):
        try:
            return float(json.loads(line)["time"])
        except (ValueError, KeyError, TypeError):
            continue  # a line cut by the seek or still being written
    return None


def wait_scene(p, truth_path, seconds, timeout=60.0):
    """Waits until the demo scene read by p has reached scene time `seconds`."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        now = scene_time(truth_path)
        if now is not None and now >= seconds:
            return now
        check(p.proc.poll() is None, "cvpos ended early; output:\n" + "\n".join(p.output()[-30:]))
        time.sleep(0.05)
    raise Failure("the demo scene did not reach %.1f s within %.0f s (at %s)" %
                  (seconds, timeout, scene_time(truth_path)))


def gaps(times):
    """The intervals between consecutive times."""
    return [b - a for a, b in zip(times, times[1:])]


def selector_image_view(p, frame_size, timeout=20.0):
    """The "ROI selector" window's image view once it shows the whole picture (frame_size =
    (width, height)) and has stopped moving: the window first appears small and grows when the
    picture arrives."""
    width, height = frame_size
    end = time.monotonic() + timeout
    last, same = None, 0
    while time.monotonic() < end:
        views = [w for w in p.widgets()
                 if w["window"] == "ROI selector" and w["visible"]
                 and (w["name"] == "roi_picture" or "ViewPort" in w["class"])]
        shape = tuple(views[0][k] for k in ("x", "y", "w", "h")) if views else None
        good = shape and shape[2] >= width // 2 and abs(shape[2] * height - shape[3] * width) <= 2 * width
        same = same + 1 if good and shape == last else 0
        last = shape
        if same >= 2:
            return views[0]
        check(p.proc.poll() is None, "cvpos ended early; output:\n" + "\n".join(p.output()[-30:]))
        time.sleep(0.2)
    raise Failure("the ROI selector never showed the picture; last view %s" % (last,))


def select_region(p, box, frame_size):
    """Drags box = (x, y, w, h) in frame pixels in the "ROI selector" window and confirms it with
    Enter."""
    view = selector_image_view(p, frame_size)
    sx, sy = view["w"] / frame_size[0], view["h"] / frame_size[1]
    x0, y0 = view["x"] + round(box[0] * sx), view["y"] + round(box[1] * sy)
    p.drag(x0, y0, x0 + round(box[2] * sx), y0 + round(box[3] * sy))
    time.sleep(0.3)
    p.key("Return")


def cancel_region(p, frame_size):
    """Cancels the open "ROI selector" as an operator does: a click into the picture (which gives
    the window the keyboard), then "c"."""
    view = selector_image_view(p, frame_size)
    p.click_at(view["x"] + 40, view["y"] + 40)
    p.key("c")


def wait_window_gone(p, title, timeout=10.0):
    end = time.monotonic() + timeout
    while any(w["window"] == title for w in p.widgets()):
        check(time.monotonic() < end, "the window %r stayed open" % title)
        time.sleep(0.1)



# A telegram interval counts from the end of one send to the start of the next, so datagrams
# arrive 1 s plus the send's own time and event-loop delays apart; 2 s or more is a lost second.
LOST_SECOND_S = 2.0
DOUBLE_SEND_S = 0.8


def receive_for(rx, seconds):
    """Every datagram rx receives within the next `seconds`, as (time, bytes, sender)."""
    end = time.monotonic() + seconds
    got = []
    while time.monotonic() < end:
        try:
            got.append(rx.next(max(0.05, end - time.monotonic())))
        except Failure:
            break
    return got


def collect(rx, log, seconds):
    """Every datagram rx receives within the next `seconds` (and any waiting), appended to log
    as well, so one log holds the whole run."""
    got = rx.drain() + receive_for(rx, seconds) + rx.drain()
    log.extend(got)
    return got


def interval_summary(intervals):
    """(count, min, median, max) of intervals; zeros for none."""
    g = sorted(intervals)
    if not g:
        return 0, 0.0, 0.0, 0.0
    return len(g), g[0], g[len(g) // 2], g[-1]


def rhythm_intervals(times, pauses=()):
    """The intervals between sorted times, leaving out those that overlap one of the (start,
    end) pauses: a modal operation the program is meant to block on, or a fault during which
    nothing can arrive."""
    times = sorted(times)
    return [b - a for a, b in zip(times, times[1:])
            if not any(a < pe and b > ps for ps, pe in pauses)]


def check_rhythm(times, what, pauses=()):
    """One event a second: no interval of LOST_SECOND_S or more and none under DOUBLE_SEND_S,
    pauses left out."""
    for g in rhythm_intervals(times, pauses):
        check(g < LOST_SECOND_S, "%s: %.3f s without a telegram" % (what, g))
        check(g > DOUBLE_SEND_S, "%s: two telegrams %.3f s apart" % (what, g))


def timed_output(p):
    """Every line p has printed so far with the time it was read, as (monotonic time, line)."""
    with p._lines_lock:
        return list(p.lines)


def main(test, argv=None, screen=(1920, 1080)):
    """Runs test(binary, repo_root, display) on a screen of that size and exits 0 on success, 1
    on failure."""
    argv = argv if argv is not None else sys.argv
    binary = os.path.abspath(argv[1])
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    x = Xvfb(*screen)
    try:
        test(binary, root, x.display)
    except Failure as e:
        print("FAILED:", e)
        try:
            path = os.path.join(tempfile.gettempdir(), "cvpos-e2e-failure-%d.png" % os.getpid())
            save_png(path, screenshot(x.display))
            print("screen at failure:", path)
        except Exception as shot_error:  # noqa: BLE001 - the screenshot is only a courtesy
            print("no screenshot:", shot_error)
        sys.exit(1)
    finally:
        x.close()
    print("PASSED")
    sys.exit(0)
