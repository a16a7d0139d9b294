"""Turns the program's window icon (a 32-bit BMP-style .ico, as tools/make_icon.py writes it)
into a PNG for the desktop menu. Standard library only: the package build needs no image tools.

Usage: ico_to_png.py favicon.ico cvpos.png
"""

import struct
import sys
import zlib


def read_ico(data):
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1 or count < 1:
        raise ValueError("not an icon file")
    # The largest image of the icon.
    best = None
    for i in range(count):
        w, h, _, _, _, bpp, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        w, h = w or 256, h or 256
        if best is None or w * h > best[0] * best[1]:
            best = (w, h, bpp, size, offset)
    w, h, bpp, size, offset = best
    image = data[offset:offset + size]
    if image[:8] == b"\x89PNG\r\n\x1a\n":
        return None, image  # already a PNG inside
    header_size, bw, bh2, _, bits = struct.unpack_from("<IiiHH", image, 0)
    if bits != 32:
        raise ValueError("only 32-bit icons are converted, this one has %d bits" % bits)
    bh = abs(bh2) // 2
    rows = []
    stride = bw * 4
    for y in range(bh):
        src = header_size + (bh - 1 - y) * stride  # BMP rows are stored bottom-up
        row = bytearray()
        for x in range(bw):
            b, g, r, a = image[src + 4 * x:src + 4 * x + 4]
            row += bytes((r, g, b, a))
        rows.append(bytes(row))
    return (bw, bh, rows), None


def png(width, height, rows):
    def chunk(kind, body):
        crc = zlib.crc32(kind + body) & 0xFFFFFFFF
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", crc)

    raw = b"".join(b"\x00" + r for r in rows)
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main(src, dst):
    with open(src, "rb") as f:
        pixels, embedded = read_ico(f.read())
    out = embedded if embedded is not None else png(*pixels)
    with open(dst, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
