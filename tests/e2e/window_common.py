"""Helpers of the window's end-to-end tests: the messages panel's lines as the automation map
gives them."""

import re
import time

import harness as h

# "hh:mm:ss  text" with "  ×N" after a folded repeat.
ITEM = re.compile(r"^(\d\d:\d\d:\d\d)  (.*?)(?:  \u00d7(\d+))?$", re.S)


def messages(p):
    """(text, count, kind) of every line of the messages panel, oldest first."""
    w = p.widget("messages")
    out = []
    for item in w.get("items", []):
        m = ITEM.match(item["text"])
        h.check(m, "a message without its time: %r" % item["text"])
        out.append((m.group(2), int(m.group(3) or 1), item.get("kind")))
    return out


def wait_message(p, text, timeout=10.0):
    """Waits until the messages panel shows `text`; returns (text, count, kind)."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for m in messages(p):
            if m[0] == text:
                return m
        time.sleep(0.1)
    raise h.Failure("%r never appeared in the messages panel; it shows %s" % (text, messages(p)[-10:]))
