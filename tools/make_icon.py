"""Draws cvpos's window icon (a crosshair on a camera-blue disc) and writes it as a 32x32
32-bit BMP-style .ico file, the form every Qt build reads."""

import math
import struct
import sys

SIZE = 32


def pixel(x, y):
    cx = cy = (SIZE - 1) / 2
    r = math.hypot(x - cx, y - cy)
    if r > 15.5:
        return (0, 0, 0, 0)
    if abs(x - cx) < 1.0 or abs(y - cy) < 1.0:
        return (255, 255, 255, 255)
    if 8.5 < r < 10.5:
        return (60, 220, 60, 255)
    return (140, 70, 20, 255)  # B, G, R, A


def main(path):
    rows = []
    for y in range(SIZE - 1, -1, -1):  # bottom-up, as BMP stores it
        rows.append(b"".join(bytes(pixel(x, y)) for x in range(SIZE)))
    xor = b"".join(rows)
    mask = b"\x00" * (SIZE * SIZE // 8)  # opaque everywhere; alpha does the rest
    bih = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = bih + xor + mask
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    with open(path, "wb") as f:
        f.write(header + entry + image)


if __name__ == "__main__":
    main(sys.argv[1])
