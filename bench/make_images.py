#!/usr/bin/env python3
"""Writes the benchmark PNG files into the folder given on the command line.

The images are made from integer arithmetic only, so every run writes the same
bytes. Each entry of IMAGES names a file, its size and format, the function that
draws its scanlines and the PNG filter applied to every row. Uses nothing but
the standard library (zlib for the compression).

    python3 bench/make_images.py OUTPUT_FOLDER [NAME...]
"""

import os
import struct
import sys
import zlib


def noise(x, y, seed):
    """A repeatable hash of a position, 0 to 255."""
    h = (x * 374761393 + y * 668265263 + seed * 2147483647) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    return (h ^ (h >> 16)) & 0xFF


# --- Scanline makers: each returns (rows, extra chunks before IDAT) -----------

def photo_rgba(width, height):
    """Smooth gradients with fine grain and a soft alpha ramp, like a photo."""
    rows = []
    for y in range(height):
        row = bytearray(width * 4)
        gy = (y * 255) // height
        for x in range(width):
            n = noise(x, y, 1) >> 5  # grain of 0 to 7
            gx = (x * 255) // width
            i = 4 * x
            row[i] = (gx + n) & 0xFF
            row[i + 1] = (gy + ((x * y) >> 12) + n) & 0xFF
            row[i + 2] = ((gx + gy) // 2 + (n >> 1)) & 0xFF
            row[i + 3] = 255 - ((x + y) * 64) // (width + height)
        rows.append(bytes(row))
    return rows, []


def palette(width, height):
    """An indexed image of bands and blobs over 64 colours, with some dither."""
    plte = bytearray()
    for k in range(256):
        plte += bytes(((k * 37) & 0xFF, (k * 91) & 0xFF, (k * 53 + 17) & 0xFF))
    rows = []
    for y in range(height):
        row = bytearray(width)
        for x in range(width):
            band = ((x // 24) + (y // 40)) & 31
            if ((x - width // 2) ** 2 + (y - height // 3) ** 2) < (height // 4) ** 2:
                band = 32 + ((x + y) // 16 & 15)
            if noise(x, y, 2) < 24:
                band = (band + 1) & 63
            row[x] = band
        rows.append(bytes(row))
    return rows, [(b"PLTE", bytes(plte))]


def grey16(width, height):
    """A 16-bit greyscale height field: slow waves and low-order noise."""
    rows = []
    for y in range(height):
        row = bytearray(width * 2)
        for x in range(width):
            v = (x * 40000) // width + (y * 20000) // height
            v += ((x * x + 3 * y * y) >> 6) & 0x3FF
            v = (v + noise(x, y, 3)) & 0xFFFF
            row[2 * x] = v >> 8
            row[2 * x + 1] = v & 0xFF
        rows.append(bytes(row))
    return rows, []


def screenshot(width, height):
    """A desktop: flat panels, title bars, lines of 'text' and a few icons (RGB)."""
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            if y < 24:
                c = (40, 44, 52)
            elif x < 220:
                c = (245, 245, 245) if (y // 28) % 2 else (235, 238, 242)
                if 30 < x < 190 and 8 < y % 28 < 18 and noise(x // 3, y // 2, 4) < 150:
                    c = (60, 60, 60)
            else:
                c = (255, 255, 255)
                line = (y - 40) // 18
                if y > 40 and 4 < (y - 40) % 18 < 14 and 240 < x < 240 + 600 + (line * 97) % 400:
                    if noise(x // 4, line, 5) < 170 and (x // 4) % 7:
                        c = (20, 20, 30)
                if 900 < x < 964 and 100 < y < 164:
                    c = (noise(x // 8, y // 8, 6), 120, 200)
            row += bytes(c)
        rows.append(bytes(row))
    return rows, []


def photo_rgb(width, height):
    """The photo without its alpha channel (RGB)."""
    rows, extra = photo_rgba(width, height)
    return [bytes(b for i, b in enumerate(row) if i % 4 != 3) for row in rows], extra


def bilevel(width, height):
    """A scanned page at 1 bit per pixel: margins, lines of 'text', a rule under a heading."""
    rows = []
    stride = (width + 7) // 8
    for y in range(height):
        row = bytearray(stride)
        line, within = divmod(y - 96, 24)
        if y == 150:
            row[8:stride - 8] = b"\xff" * (stride - 16)
        elif y > 96 and 4 < within < 18 and y < height - 96:
            end = stride - 8 - (line * 13) % (stride // 3)
            for i in range(8, end):
                if noise(i // 5, line, 7) < 215:
                    row[i] = noise(i, y, 8) & noise(i, y // 2, 9)
        rows.append(bytes(row))
    return rows, []


# --- Filters -------------------------------------------------------------------

def filter_rows(rows, bytes_per_pixel, kind):
    """Returns the filtered scanlines, each with its filter-type byte."""
    out = bytearray()
    previous = bytes(len(rows[0]))
    for row in rows:
        if kind == "none":
            out += b"\x00" + row
        elif kind == "sub":
            b = bytes_per_pixel
            out += b"\x01" + row[:b] + bytes((row[i] - row[i - b]) & 0xFF for i in range(b, len(row)))
        elif kind == "up":
            out += b"\x02" + bytes((a - p) & 0xFF for a, p in zip(row, previous))
        elif kind == "average":
            b = bytes_per_pixel
            f = bytearray(len(row))
            for i in range(len(row)):
                left = row[i - b] if i >= b else 0
                f[i] = (row[i] - ((left + previous[i]) >> 1)) & 0xFF
            out += b"\x03" + bytes(f)
        elif kind == "paeth":
            b = bytes_per_pixel
            f = bytearray(len(row))
            for i in range(len(row)):
                left = row[i - b] if i >= b else 0
                up = previous[i]
                corner = previous[i - b] if i >= b else 0
                pa, pb, pc = abs(up - corner), abs(left - corner), abs(left + up - 2 * corner)
                predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                f[i] = (row[i] - predictor) & 0xFF
            out += b"\x04" + bytes(f)
        else:
            raise ValueError(kind)
        previous = row
    return bytes(out)


# name, width, height, colour type, bit depth, scanline maker, filter
IMAGES = [
    ("photo_rgba", 1024, 1024, 6, 8, photo_rgba, "up"),
    ("palette", 1600, 1200, 3, 8, palette, "none"),
    ("grey16", 1024, 1024, 0, 16, grey16, "up"),
    ("screenshot", 1920, 1080, 2, 8, screenshot, "sub"),
    ("photo_rgb", 1024, 1024, 2, 8, photo_rgb, "paeth"),
    ("adam7_rgba", 1024, 1024, 6, 8, photo_rgba, "average"),
    ("bilevel", 2048, 2048, 0, 1, bilevel, "up"),
]

# Images written with Adam7 interlacing (8 bits per sample or more).
INTERLACED = {"adam7_rgba"}

ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def adam7_passes(rows, width, bytes_per_pixel):
    """The rows of each Adam7 pass, in pass order; empty passes are left out."""
    passes = []
    b = bytes_per_pixel
    for x0, y0, dx, dy in ADAM7:
        pass_rows = [b"".join(row[b * x:b * x + b] for x in range(x0, width, dx)) for row in rows[y0::dy]]
        if pass_rows and pass_rows[0]:
            passes.append(pass_rows)
    return passes

CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def chunk(tag, data):
    return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)


def write_png(path, width, height, colour_type, bit_depth, rows, extra_chunks, filter_kind, interlace=0):
    bytes_per_pixel = max(1, CHANNELS[colour_type] * bit_depth // 8)
    if interlace:
        scanlines = b"".join(filter_rows(p, bytes_per_pixel, filter_kind)
                             for p in adam7_passes(rows, width, bytes_per_pixel))
    else:
        scanlines = filter_rows(rows, bytes_per_pixel, filter_kind)
    data = zlib.compress(scanlines, 6)
    ihdr = struct.pack(">IIBBBBB", width, height, bit_depth, colour_type, 0, 0, interlace)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
    for tag, body in extra_chunks:
        png += chunk(tag, body)
    # IDAT in 64 KiB pieces, as encoders commonly write it.
    for i in range(0, len(data), 65536):
        png += chunk(b"IDAT", data[i:i + 65536])
    png += chunk(b"IEND", b"")
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(png)
    os.replace(tmp, path)


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    folder = argv[1]
    wanted = set(argv[2:])
    os.makedirs(folder, exist_ok=True)
    for name, width, height, colour_type, bit_depth, make, filter_kind in IMAGES:
        if wanted and name not in wanted:
            continue
        rows, extra = make(width, height)
        write_png(os.path.join(folder, name + ".png"), width, height, colour_type, bit_depth, rows, extra,
                  filter_kind, 1 if name in INTERLACED else 0)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
