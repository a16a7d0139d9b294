"""The telegram link of the real binary under Xvfb, driven as an operator would: a zero-byte
datagram every second while idle, from one local port; "Connect" with a typed port moves the
destination; an invalid port keeps it; an unresolvable host turns the host entry pink and the UDP
lamp grey and prints "Cannot send data UDP" with the reason once (every second's datagram is lost)
until a valid host is connected, which is told with the count of lost datagrams."""

import socket
import time

import harness as h


def check_rhythm(got, what):
    h.check(len(got) >= 3, "%s: only %d datagrams in 4 s" % (what, len(got)))
    gaps = [b[0] - a[0] for a, b in zip(got, got[1:])]
    h.check(all(0.8 < g < 1.6 for g in gaps), "%s: datagrams not once a second: %s" % (what, gaps))


def connect(p, host, port):
    after = len(p.output())
    p.type_into("entry_ip", host)
    p.type_into("entry_port", port)
    p.click("button_connect")
    p.wait_line(lambda l: l == "Program: Socket Connected", after=after)
    return after


def test(binary, root, display):
    # Datagrams go to localhost:5433 until "Connect" is pressed; listen there if the port is free.
    first = None
    try:
        first = h.UdpReceiver(5433)
    except OSError:
        print("port 5433 is taken here: the first-destination leg is skipped")
    rx = h.UdpReceiver()
    wd = h.make_workdir()
    p = h.Cvpos(binary, wd, display, ["--camera", "demo"], env={"LC_ALL": "de_DE.UTF-8"})
    try:
        p.wait_line(lambda l: l == "Program: Socket Created")
        p.wait_widget("Indicator_5_UDP", lambda w: w.get("fill") == "lime")
        time.sleep(4.0)  # the first destination's datagrams, checked once our port is known
        connect_time = time.monotonic()

        # The typed port takes effect at "Connect"; idle prints nothing per datagram.
        after = connect(p, "127.0.0.1", str(rx.port))
        rx.drain()
        got = h.receive_for(rx, 4.0)
        check_rhythm(got, "after Connect")
        h.check(all(d == b"" for _, d, _ in got), "idle datagrams are not empty")
        sender = got[0][2][1]
        h.check(all(s[1] == sender for _, _, s in got), "datagrams left from another local port")
        if first:
            # Other programs on this machine may send to port 5433 too: keep ours.
            ours = [d for d in first.drain() if d[2][1] == sender and d[0] < connect_time]
            first.close()
            check_rhythm(ours, "localhost:5433 before Connect")
            h.check(all(d == b"" for _, d, _ in ours), "idle datagrams to 5433 are not empty")
        extra = [l for l in p.output()[after:] if l != "Program: Socket Connected"]
        h.check(not extra, "lines printed while idle: %s" % extra)
        h.check(p.widget("entry_port").get("background") == "white", "port entry not white")

        # An invalid port: pink, a line, and the datagrams keep their destination.
        after = connect(p, "127.0.0.1", "54x")
        lines = p.output()[after:]
        h.check(lines[:2] == ["Not valid port input", "Program: Socket Connected"],
                "invalid port lines: %s" % lines[:2])
        p.wait_widget("entry_port", lambda w: w.get("background") == "pink")
        rx.drain()
        rx.next(3.0)

        # A host that cannot be resolved.
        after = connect(p, "no-such-host.invalid", str(rx.port))
        p.wait_line(lambda l: l.startswith("Cannot send data UDP"), after=after, timeout=5)
        p.wait_widget("Indicator_5_UDP", lambda w: w.get("fill") == "grey", timeout=5)
        p.wait_widget("entry_ip", lambda w: w.get("background") == "pink", timeout=5)
        h.check(p.widget("entry_port").get("background") == "white", "valid port entry not white")
        rx.drain()
        time.sleep(3.0)
        h.check(not rx.drain(), "datagrams arrived for an unresolvable host")
        fails = [l for l in p.output()[after:] if l.startswith("Cannot send data UDP")]
        h.check(fails == ["Cannot send data UDP: the host no-such-host.invalid cannot be resolved"],
                "the failing host is not told once with its reason: %s" % fails)

        # Back to a valid host, typed with a blank after it as a pasted address often is.
        after = connect(p, "127.0.0.1 ", str(rx.port))
        p.wait_widget("Indicator_5_UDP", lambda w: w.get("fill") == "lime", timeout=5)
        p.wait_widget("entry_ip", lambda w: w.get("background") == "white", timeout=5)
        p.wait_line(lambda l: l.startswith("UDP sends work again; ") and "could not be sent" in l,
                    after=after, timeout=5)
        _, data, s = rx.next(3.0)
        h.check(data == b"" and s[1] == sender, "after recovery: %r from port %d" % (data, s[1]))

        p.click("button_quit")
        h.check(p.wait_exit() == 0, "Quit did not end with exit status 0")
    finally:
        p.close()
        rx.close()
        if first:
            first.close()


if __name__ == "__main__":
    h.main(test)
