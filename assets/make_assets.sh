#!/usr/bin/env bash
# Makes the test program's data files in this folder:
#   PlenxLogo.png  256x256 RGBA logo, drawn below in Python (zlib writes the PNG)
#   rain.wav       a rain-like noise bed whose end is crossfaded into its start,
#                  so it loops without a click
#   Thunder1.wav, Thunder2.wav, Thunder3.wav   three different thunder claps
# The sounds come from sox in repeatable mode (fixed noise seed, no dither), so the
# same sox and zlib give the same bytes on every run. All WAVs are 16-bit mono at
# 44100 Hz with the plain 44-byte header the audio loader reads: RIFF, WAVE, a
# 16-byte PCM "fmt " chunk and directly after it the "data" chunk. Whatever sox
# writes, the header is rebuilt in that layout.
#
#   assets/make_assets.sh        (needs sox and python3)
set -euo pipefail

out=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rate=44100
# -R: fixed seed for the noise generators; -D: no dither; -V1: errors only.
sx() { sox -R -D -V1 "$@"; }
noise() { # noise FILE TYPE SECONDS  - a mono 16-bit noise file, 6 dB below full scale
  sx -r "$rate" -c 1 -n -r "$rate" -b 16 -c 1 "$1" synth "$3" "$2" gain -6
}

# --- rain -------------------------------------------------------------------
# The bed is L samples long. The F samples that precede it in the noise are faded
# in over its last F samples while the bed itself fades out there (equal power,
# since the two are uncorrelated). The last sample is then followed, in the noise,
# by the bed's first one, so looping the bed is seamless.
L=110250 # 2.5 s
F=22050  # 0.5 s
lead=22050 # filter settling, thrown away
noise "$work/pink.wav" pinknoise 4
noise "$work/white.wav" whitenoise 4
# Soft hiss of the drops over a darker body of falling water.
sx "$work/pink.wav" "$work/body.wav" highpass 250 lowpass 4500 gain -10
sx "$work/white.wav" "$work/hiss.wav" highpass 3000 lowpass 11000 gain -20
sx -m -v 1 "$work/body.wav" -v 1 "$work/hiss.wav" "$work/rainraw.wav"
sx "$work/rainraw.wav" "$work/bed.wav" trim "$((lead + F))s" "${L}s" fade q 0 "${L}s" "${F}s"
sx "$work/rainraw.wav" "$work/head.wav" trim "${lead}s" "${F}s" fade q "${F}s" pad "$((L - F))s" 0
sx -m -v 1 "$work/bed.wav" -v 1 "$work/head.wav" "$work/rain.wav" gain -n -6

# --- thunder ----------------------------------------------------------------
noise "$work/brown.wav" brownnoise 12
noise "$work/crackle.wav" whitenoise 1

# crack OFFSET_S LENGTH_S HIGHPASS OUT  - a short bright crack starting at OFFSET_S
crack() {
  sx "$work/crackle.wav" "$4" trim 0.2 "$2" highpass "$3" lowpass 7000 \
    fade l 0.003 "$2" "$(awk "BEGIN { print $2 - 0.003 }")" gain -3 pad "$1" 0
}
# rumble START_S LENGTH_S LOWPASS TREMOLO_HZ DEPTH FADE_IN_S OUT  - a rolling rumble cut
# from the brown noise at START_S, dying away over all of its length after the swell
rumble() {
  sx "$work/brown.wav" "$7" trim "$1" "$2" lowpass "$3" lowpass "$3" \
    tremolo "$4" "$5" fade q "$6" fade h 0 "$2" "$(awk "BEGIN { print $2 - $6 }")"
}

# 1: a close strike, one hard crack and a short heavy roll.
crack 0 0.25 1200 "$work/c1.wav"
rumble 0.5 1.5 300 3 40 0.02 "$work/r1.wav"
sx -m -v 0.7 "$work/c1.wav" -v 1 "$work/r1.wav" "$work/t1.wav" gain -n -1

# 2: far away, no crack: a slow swell that rolls on for two seconds.
rumble 3.0 2.0 220 1.7 65 0.45 "$work/r2.wav"
sx "$work/r2.wav" "$work/t2.wav" gain -6 bass 6 gain -n -1

# 3: a double crack over a brighter, faster roll.
crack 0 0.18 1800 "$work/c3a.wav"
crack 0.32 0.22 900 "$work/c3b.wav"
rumble 6.0 1.75 450 5.5 50 0.05 "$work/r3.wav"
sx -m -v 0.6 "$work/c3a.wav" -v 0.8 "$work/c3b.wav" -v 1 "$work/r3.wav" "$work/t3.wav" gain -n -1

# --- the plain WAV layout ---------------------------------------------------
python3 - "$work" "$out" <<'EOF'
import struct, sys
work, out = sys.argv[1], sys.argv[2]

def chunks(data):
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit("not a RIFF WAVE file")
    at = 12
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        yield tag, data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)

for src, dst in [("rain", "rain"), ("t1", "Thunder1"), ("t2", "Thunder2"), ("t3", "Thunder3")]:
    found = dict(chunks(open(f"{work}/{src}.wav", "rb").read()))
    fmt, samples = found[b"fmt "], found[b"data"]
    code, channels, rate, _, align, bits = struct.unpack_from("<HHIIHH", fmt)
    if (code, channels, rate, bits) != (1, 1, 44100, 16) or len(samples) % align:
        sys.exit(f"{src}: unexpected format {code} {channels} {rate} {bits}")
    header = b"RIFF" + struct.pack("<I", 36 + len(samples)) + b"WAVE"
    header += b"fmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * align, align, bits)
    header += b"data" + struct.pack("<I", len(samples))
    with open(f"{out}/{dst}.wav", "wb") as f:
        f.write(header + samples)
EOF

# --- the logo ---------------------------------------------------------------
python3 - "$out/PlenxLogo.png" <<'EOF'
# A disc with a bite out of its top right and a soft translucent rim, a white "Q"
# whose tail points to the bottom right, and an orange dot at the top left: no
# mirror or turn maps it onto itself, so a turned or flipped draw shows, and the
# rim and the antialiased edges show the blending.
import math, struct, sys, zlib

SIZE = 256

def clamp01(v):
    return 0.0 if v < 0.0 else 1.0 if v > 1.0 else v

def cover(d):
    """Pixel coverage from a signed distance (negative inside)."""
    return clamp01(0.5 - d)

def circle(x, y, cx, cy, r):
    return math.hypot(x - cx, y - cy) - r

def capsule(x, y, ax, ay, bx, by, r):
    px, py, dx, dy = x - ax, y - ay, bx - ax, by - ay
    t = clamp01((px * dx + py * dy) / (dx * dx + dy * dy))
    return math.hypot(px - dx * t, py - dy * t) - r

def over(dst, rgb, a):
    """Composites a straight colour with coverage a over a premultiplied pixel."""
    r, g, b, da = dst
    k = 1.0 - a
    return (rgb[0] * a + r * k, rgb[1] * a + g * k, rgb[2] * a + b * k, a + da * k)

rows = []
for j in range(SIZE):
    row = bytearray()
    for i in range(SIZE):
        x, y = i + 0.5, j + 0.5
        bite = cover(circle(x, y, 222, 34, 46))
        keep = 1.0 - bite
        px = (0.0, 0.0, 0.0, 0.0)
        px = over(px, (0.55, 0.85, 1.0), 0.4 * cover(circle(x, y, 128, 128, 127)) * keep)
        t = clamp01((x + y) / (2 * SIZE))
        disc = (0.05 + 0.35 * t, 0.45 - 0.25 * t, 0.75 - 0.1 * t)
        px = over(px, disc, cover(circle(x, y, 128, 128, 115)) * keep)
        ring = abs(math.hypot(x - 122, y - 122) - 50) - 13
        tail = capsule(x, y, 138, 140, 192, 196, 11)
        px = over(px, (1.0, 1.0, 1.0), cover(min(ring, tail)) * keep)
        px = over(px, (1.0, 0.55, 0.1), cover(circle(x, y, 62, 70, 16)))
        r, g, b, a = px
        if a > 0.0:
            r, g, b = r / a, g / a, b / a
        row += bytes(round(clamp01(v) * 255) for v in (r, g, b, a))
    rows.append(bytes(row))

def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else b if pb <= pc else c

def filtered(row, prev, kind, bpp=4):
    out = bytearray(len(row))
    for k, v in enumerate(row):
        a = row[k - bpp] if k >= bpp else 0
        b = prev[k]
        c = prev[k - bpp] if k >= bpp else 0
        pred = (0, a, b, (a + b) >> 1, paeth(a, b, c))[kind]
        out[k] = (v - pred) & 0xFF
    return bytes([kind]) + bytes(out)

# Each row takes the filter with the smallest sum of absolute differences, the
# usual heuristic; all five filter types end up in the file.
raw = bytearray()
prev = bytes(SIZE * 4)
for row in rows:
    cands = [filtered(row, prev, k) for k in range(5)]
    raw += min(cands, key=lambda c: sum(v if v < 128 else 256 - v for v in c[1:]))
    prev = row

def chunk(tag, body):
    return struct.pack(">I", len(body)) + tag + body + struct.pack(">I", zlib.crc32(tag + body))

png = b"\x89PNG\r\n\x1a\n"
png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
png += chunk(b"IEND", b"")
with open(sys.argv[1], "wb") as f:
    f.write(png)
EOF

ls -l "$out"/PlenxLogo.png "$out"/rain.wav "$out"/Thunder[123].wav
