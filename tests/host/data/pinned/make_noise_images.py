#!/usr/bin/env python3
"""Writes the hostile inputs of the pinned grades: 96 x 64 RGB noise as uncompressed TIFFs,
8-bit (every value), 16-bit (the whole 0..65535 range) and 32-bit float (mostly -0.25..1.25,
with NaN, infinities, denormals and huge values sprinkled in). Seeded, so the files never
change: usage make_noise_images.py FOLDER"""
import random
import struct
import sys

W, H = 96, 64


def tiff(path, bits, sample_format, data):
    # Little-endian baseline TIFF, one strip, chunky RGB.
    entries = [
        (256, 3, 1, W), (257, 3, 1, H), (258, 3, 3, None), (259, 3, 1, 1), (262, 3, 1, 2),
        (273, 4, 1, None), (277, 3, 1, 3), (278, 3, 1, H), (279, 4, 1, len(data)),
        (284, 3, 1, 1), (339, 3, 3, None),
    ]
    ifd_size = 2 + 12 * len(entries) + 4
    bits_at = 8 + ifd_size
    format_at = bits_at + 6
    strip_at = format_at + 6
    out = bytearray(b"II*\x00" + struct.pack("<I", 8))
    out += struct.pack("<H", len(entries))
    for tag, kind, count, value in entries:
        if tag == 258:
            value = bits_at
        elif tag == 339:
            value = format_at
        elif tag == 273:
            value = strip_at
        if kind == 3 and count == 1:
            out += struct.pack("<HHIHH", tag, kind, count, value, 0)
        else:
            out += struct.pack("<HHII", tag, kind, count, value)
    out += struct.pack("<I", 0)
    out += struct.pack("<3H", bits, bits, bits) + struct.pack("<3H", sample_format, sample_format, sample_format)
    out += data
    with open(path, "wb") as f:
        f.write(out)


def main(folder):
    rng = random.Random(29)
    n = W * H * 3
    tiff(f"{folder}/noise8.tif", 8, 1, bytes(rng.randrange(256) for _ in range(n)))
    tiff(f"{folder}/noise16.tif", 16, 1, struct.pack(f"<{n}H", *(rng.randrange(65536) for _ in range(n))))
    specials = [float("nan"), float("inf"), float("-inf"), 1e-40, -1e-40, 3e38, -2.0, 1.0, 0.0, -0.0]
    values = [rng.choice(specials) if rng.randrange(16) == 0 else rng.uniform(-0.25, 1.25) for _ in range(n)]
    tiff(f"{folder}/noise32.tif", 32, 3, struct.pack(f"<{n}f", *values))


if __name__ == "__main__":
    main(sys.argv[1])
