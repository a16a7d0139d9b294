"""The tracking road in the real binary under Xvfb: "Start Tracker", a box dragged in the
"ROI selector" window and confirmed with Enter, three trackers (MEDIANFLOW, CSRT, MOSSE) that
follow a moving textured object with their status lines, lamps and coloured overlays, and
"Stop All" back to idle. A cancelled selection starts nothing.

The camera is the demo scene (still camera, the object waiting at its start until a known scene
time, its box written to a truth file): the box is dragged where the truth puts the object, and
the offsets are checked against the object's motion in the truth."""

import json
import os
import subprocess
import struct
import time

import numpy as np

import harness as h

MAIN = "Computer vision position estimation"
SELECTOR = "ROI selector"
KINDS = ("MEDIANFLOW", "CSRT", "MOSSE")
# Colours of the overlay (RGB on screen): tracker lists 1-3 and the reference/"Setpoint".
AQUA, LIME, YELLOW, RED = (0, 255, 255), (0, 255, 0), (255, 255, 0), (255, 0, 0)
OBJECT_START_S = 12.0  # scene time at which the demo's object starts to move
FRAME = (640, 480)  # the demo's picture size
TOLERANCE_PX = 8


# ---------------------------------------------------------------------------------------------
# Screen helpers


def window_screenshot(display, title):
    """The contents of the window titled `title` as RGB (its own origin). The root window does
    not show OpenCV's selector window on Xvfb, the window itself does."""
    env = dict(os.environ, DISPLAY=display)
    ids = subprocess.run(["xdotool", "search", "--name", "^%s$" % title], env=env,
                         stdout=subprocess.PIPE).stdout.split()
    h.check(ids, "no window titled %r" % title)
    raw = subprocess.run(["xwd", "-id", ids[0].decode(), "-silent"], env=env, check=True,
                         stdout=subprocess.PIPE).stdout
    header = struct.unpack(">25I", raw[:100])
    header_size, width, height = header[0], header[4], header[5]
    bits_per_pixel, bytes_per_line, ncolors, byte_order = header[11], header[12], header[19], header[7]
    h.check(bits_per_pixel in (24, 32), "unexpected xwd depth %d" % bits_per_pixel)
    n = bits_per_pixel // 8
    data = np.frombuffer(raw, dtype=np.uint8, count=bytes_per_line * height,
                         offset=header_size + ncolors * 12)
    px = data.reshape(height, bytes_per_line)[:, :width * n].reshape(height, width, n)
    if byte_order == 0:
        return px[:, :, [2, 1, 0]].copy()
    return px[:, :, [n - 3, n - 2, n - 1]].copy()


def colour_pixels(area, rgb, tol=60):
    return int((np.abs(area.astype(int) - np.array(rgb)).max(axis=2) < tol).sum())


def video_area(p):
    v = p.widget("label_vid_1", window=MAIN)
    shot = p.screenshot()
    return shot[v["y"]:v["y"] + v["h"], v["x"]:v["x"] + v["w"]]


def texts(p):
    return {w["name"]: w.get("text") for w in p.widgets() if w["window"] == MAIN}


def fills(p):
    return {w["name"]: w.get("fill") for w in p.widgets() if w["window"] == MAIN}


def parse_status(text):
    """(kind, dx, dy, dz) of a status line "Tr.k:  KIND \\tx: a\\ty: b\\tz: c"."""
    head, rest = text.split(" \tx: ")
    x, rest = rest.split("\ty: ")
    y, z = rest.split("\tz: ")
    return head.split(":  ")[1], int(x), int(y), int(z)


# ---------------------------------------------------------------------------------------------
# Camera sources


def read_truth(path):
    """The demo object's box (x, y, w, h) of every good frame read so far, in read order."""
    out = []
    try:
        with open(path) as f:
            lines = f.readlines()
    except FileNotFoundError:
        return out
    for line in lines:
        try:
            rec = json.loads(line)
        except ValueError:
            continue  # a line being written
        if not rec.get("failed") and "object" in rec:
            o = rec["object"]
            out.append((o["x"], o["y"], o["w"], o["h"]))
    return out


def check_offsets(ref_box, samples):
    """Each tracker's offsets ("Marked object": x = reference centre - current centre,
    y = current centre - reference centre) lie within the object's motion over the frames
    read around the time of the sample."""
    rcx, rcy = int(ref_box[0] + ref_box[2] / 2), int(ref_box[1] + ref_box[3] / 2)
    moved = 0.0
    for lines, recent in samples:
        cxs = [b[0] + b[2] / 2 for b in recent]
        cys = [b[1] + b[3] / 2 for b in recent]
        moved = max(moved, max(abs(c - rcx) for c in cxs), max(abs(c - rcy) for c in cys))
        want_dx = (rcx - max(cxs), rcx - min(cxs))
        want_dy = (min(cys) - rcy, max(cys) - rcy)
        for kind, dx, dy, dz in lines:
            h.check(want_dx[0] - TOLERANCE_PX <= dx <= want_dx[1] + TOLERANCE_PX,
                    "%s: dx %d outside the object's motion %s" % (kind, dx, want_dx))
            h.check(want_dy[0] - TOLERANCE_PX <= dy <= want_dy[1] + TOLERANCE_PX,
                    "%s: dy %d outside the object's motion %s" % (kind, dy, want_dy))
            h.check(abs(dz) <= 10, "%s: dz %d for an object of constant size" % (kind, dz))
    h.check(moved > 15, "the demo object hardly moved (%.1f px)" % moved)


# ---------------------------------------------------------------------------------------------
# The road


def selector_view(p, timeout=20.0):
    """The selector's image view once its geometry has settled (the map is rewritten every
    150 ms, and a new window is laid out after it appears)."""
    end = time.monotonic() + timeout
    last, same = None, 0
    while time.monotonic() < end:
        views = [w for w in p.widgets() if w["window"] == SELECTOR and w["visible"]
                 and (w["name"] == "roi_picture" or "ViewPort" in w["class"])]
        geometry = tuple(views[0][k] for k in ("x", "y", "w", "h")) if views else None
        same = same + 1 if geometry and geometry == last else 0
        last = geometry
        if same >= 3:
            return views[0]
        time.sleep(0.2)
    raise h.Failure("the %s window did not settle; last view %s" % (SELECTOR, last))


def wait_selector_gone(p, timeout=10.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if not [w for w in p.widgets() if w["window"] == SELECTOR]:
            return
        time.sleep(0.1)
    raise h.Failure("the %s window stayed open" % SELECTOR)


def select_box(p, truth):
    """Drags the object's box in the selector window and confirms it; the box in image pixels.
    The view may show the picture scaled: widget pixels are mapped to image pixels."""
    view = selector_view(p)
    win = p.widget("roi_selector", window=SELECTOR)
    shot = window_screenshot(p.display, SELECTOR)
    ox, oy = view["x"] - win["x"], view["y"] - win["y"]
    image = shot[oy:oy + view["h"], ox:ox + view["w"]]
    h.check(image.std() > 10, "the selector window shows no picture")
    sx, sy = FRAME[0] / view["w"], FRAME[1] / view["h"]
    # The object rests until OBJECT_START_S, so its latest box is where the picture shows it.
    x, y, w, hh = read_truth(truth)[-1]
    x0, y0 = view["x"] + int(round(x / sx)), view["y"] + int(round(y / sy))
    x1, y1 = view["x"] + int(round((x + w) / sx)), view["y"] + int(round((y + hh) / sy))
    p.drag(x0, y0, x1, y1)
    time.sleep(0.3)
    p.key("Return")
    return ((x0 - view["x"]) * sx, (y0 - view["y"]) * sy, (x1 - x0) * sx, (y1 - y0) * sy)


def to_display(box):
    """A box in frame pixels as (x0, y0, x1, y1) in the 1024x720 displayed picture."""
    sx, sy = 1024 / FRAME[0], 720 / FRAME[1]
    return (int(box[0] * sx), int(box[1] * sy), int((box[0] + box[2]) * sx), int((box[1] + box[3]) * sy))


def lamps(p, ks):
    f = fills(p)
    return [f["Indicator_%d" % k] for k in ks]


def test(binary, root, display):
    wd = h.make_workdir()
    truth = os.path.join(wd, "truth.jsonl")
    camera = "demo:camera=still,object_start=%g,truth=%s" % (OBJECT_START_S, truth)
    p = h.Cvpos(binary, wd, display, ["--camera", camera])
    started = time.monotonic()  # scene time starts with the program, near enough
    try:
        p.wait_line(lambda l: l == "Program: Socket Created")
        p.widget("label_vid_1", window=MAIN)
        time.sleep(1.0)
        h.check(read_truth(truth), "the demo scene wrote no object box to %s" % truth)
        p.type_into("tracker_drop_2", "CSRT")
        p.type_into("tracker_drop_3", "MOSSE")
        p.wait_widget("tracker_drop_3", lambda w: w["text"] == "MOSSE")
        h.check(texts(p)["tracker_drop_1"] == "MEDIANFLOW", "tracker list 1 does not start on MEDIANFLOW")
        corner = video_area(p)[30:170, 20:280]
        for colour in (AQUA, LIME, YELLOW):
            h.check(colour_pixels(corner, colour, 40) < 15, "overlay colour %s before any start" % (colour,))

        # A cancelled selection starts nothing.
        n = len(p.output())
        p.click("button_start_multiple")
        view = selector_view(p)
        p.click_at(view["x"] + 40, view["y"] + 40)
        p.key("c")
        p.wait_line(lambda l: l == "Start Tracker: no region selected; nothing started", after=n)
        h.check(all(texts(p)["statusbar_%d" % k] == "Tr.%d" % k for k in (1, 2, 3)),
                "a tracker after cancelling")
        wait_selector_gone(p)

        # The real start: three trackers on the dragged box.
        n = len(p.output())
        p.click("button_start_multiple")
        box = select_box(p, truth)
        p.wait_widget("statusbar_3", lambda w: (w.get("text") or "").startswith("Tr.3:  MOSSE"), timeout=20)
        problems = [l for l in p.output()[n:]
                    if l.startswith(("Cannot", "Could not", "Tracker", "Start Tracker", "Error update"))]
        h.check(not problems, "the start reported: %s" % problems)
        t = texts(p)
        h.check(t["statusbar_1"].startswith("Tr.1:  MEDIANFLOW \tx: "), "status line 1: %r" % t["statusbar_1"])
        h.check(t["statusbar_2"].startswith("Tr.2:  CSRT \tx: "), "status line 2: %r" % t["statusbar_2"])
        p.wait_widget("button_start_multiple", lambda w: not w["enabled"], timeout=3)
        p.wait_widget("button_stop_all", lambda w: w["enabled"], timeout=3)

        # They follow the object once it moves, every lamp lime.
        time.sleep(max(0.0, started + OBJECT_START_S + 3.0 - time.monotonic()))
        samples = []
        for _ in range(8):
            t = texts(p)
            lines = [parse_status(t["statusbar_%d" % k]) for k in (1, 2, 3)]
            h.check([l[0] for l in lines] == list(KINDS), "kinds in the status lines: %s" % lines)
            samples.append((lines, read_truth(truth)[-16:]))
            h.check(lamps(p, (1, 2, 3)) == ["lime"] * 3, "tracker lamps %s while all three follow" % lamps(p, (1, 2, 3)))
            h.check(lamps(p, (4,)) == ["grey"], "marker lamp %s in tracking mode" % lamps(p, (4,)))
            time.sleep(0.4)
        check_offsets(box, samples)
        print("offsets (kind, dx, dy, dz) at the last sample:", samples[-1][0])

        # The overlay: kinds in their colours under the red "Setpoint", the red reference box
        # where the box was drawn, the trackers' boxes around the object.
        area = video_area(p)
        corner = area[30:170, 20:280]
        for name, colour in zip(KINDS, (AQUA, LIME, YELLOW)):
            h.check(colour_pixels(corner, colour, 40) > 40, "the kind %s is not drawn in its colour" % name)
        h.check(colour_pixels(area[15:60, 20:200], RED, 60) > 40, "no red \"Setpoint\"")
        x0, y0, x1, y1 = to_display(box)
        h.check(colour_pixels(area[y0 - 3:y0 + 4, x0 + 5:x1 - 5], RED, 60) > (x1 - x0) // 2,
                "no red reference box where the box was drawn")
        x0, y0, x1, y1 = to_display(read_truth(truth)[-1])
        near = area[max(0, y0 - 30):y1 + 30, max(0, x0 - 30):x1 + 30]
        h.check(sum(colour_pixels(near, c, 40) for c in (AQUA, LIME, YELLOW)) > 100,
                "no tracker box around the object")
        h.check("Error update tracker" not in p.output()[n:], "an overlay failed")

        # "Stop All" returns to idle.
        p.click("button_stop_all")
        p.wait_widget("statusbar_1", lambda w: w.get("text") == "Tr.1", timeout=3)
        t = texts(p)
        h.check(t["statusbar_2"] == "Tr.2" and t["statusbar_3"] == "Tr.3", "status lines after Stop All: %s" % t)
        p.wait_widget("Indicator_1", lambda w: w.get("fill") == "grey", timeout=3)
        h.check(lamps(p, (1, 2, 3, 4)) == ["grey"] * 4, "lamps after Stop All: %s" % lamps(p, (1, 2, 3, 4)))
        p.wait_widget("button_start_multiple", lambda w: w["enabled"], timeout=3)
        time.sleep(0.5)
        corner = video_area(p)[30:170, 20:280]
        for colour in (AQUA, LIME, YELLOW):
            h.check(colour_pixels(corner, colour, 40) < 15, "overlay colour %s after Stop All" % (colour,))

        p.click("button_quit")
        h.check(p.wait_exit() == 0, "Quit did not end with exit status 0")
    finally:
        p.close()


if __name__ == "__main__":
    h.main(test)
