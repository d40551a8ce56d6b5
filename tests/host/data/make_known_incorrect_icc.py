#!/usr/bin/env python3
"""Writes known_incorrect_srgb.icc: a small RGB display profile (sRGB primaries, gamma 2.2)
padded to 3,144 bytes whose Adler-32 and CRC-32 are those libpng lists for a widespread,
known-incorrect sRGB profile, so libpng complains about it exactly as it does about photos
from the web. The padding carries bit patterns chosen to reach both checksums: CRC-neutral
XOR patterns (multiples of the CRC polynomial) in disjoint windows change only the Adler
sum, and a meet-in-the-middle search picks them."""
import random
import struct
import sys
import zlib

LENGTH = 3144
ADLER, CRC = 0xF784F3FB, 0x182EA552  # rendering intent 0 (perceptual)


def s15(v):
    return struct.pack(">i", int(round(v * 65536)))


def xyz(x, y, z):
    return b"XYZ " + b"\0" * 4 + s15(x) + s15(y) + s15(z)


def profile_body():
    tags = [
        (b"wtpt", xyz(0.9642, 1.0, 0.8249)),
        (b"rXYZ", xyz(0.4361, 0.2225, 0.0139)),
        (b"gXYZ", xyz(0.3851, 0.7169, 0.0971)),
        (b"bXYZ", xyz(0.1431, 0.0606, 0.7141)),
        (b"rTRC", b"curv" + b"\0" * 4 + struct.pack(">IH", 1, 0x0233) + b"\0\0"),
    ]
    table = struct.pack(">I", len(tags) + 2)
    data = b""
    offset = 128 + 4 + 12 * (len(tags) + 2)
    entries = []
    for sig, body in tags:
        entries.append((sig, offset + len(data), len(body)))
        data += body
        while len(data) % 4:
            data += b"\0"
    trc = entries[-1]
    entries.append((b"gTRC", trc[1], trc[2]))
    entries.append((b"bTRC", trc[1], trc[2]))
    for sig, off, size in entries:
        table += sig + struct.pack(">II", off, size)
    header = bytearray(128)
    struct.pack_into(">I", header, 0, LENGTH)
    header[8:12] = bytes([2, 0x10, 0, 0])
    header[12:16] = b"mntr"
    header[16:20] = b"RGB "
    header[20:24] = b"XYZ "
    struct.pack_into(">6H", header, 24, 1998, 2, 9, 6, 49, 0)
    header[36:40] = b"acsp"
    struct.pack_into(">I", header, 64, 0)
    header[68:80] = s15(0.9642) + s15(1.0) + s15(0.8249)
    return bytes(header) + table + data


def crc_raw(data):
    # The linear part of CRC-32: the difference two equal-length messages make.
    return zlib.crc32(data) ^ zlib.crc32(bytes(len(data)))


def neutral_patterns(width):
    """Every XOR pattern of `width` bytes that leaves CRC-32 unchanged."""
    cols = []
    for bit in range(width * 8):
        d = bytearray(width)
        d[bit // 8] = 1 << (bit % 8)
        cols.append(crc_raw(bytes(d) + bytes(4)))
    # Null space over GF(2) of the 32 x (8 width) matrix whose columns are cols.
    basis = []  # (pattern bits, crc) pairs reduced
    pivots = {}
    null = []
    for bit, c in enumerate(cols):
        vec = 1 << bit
        while c:
            top = c.bit_length() - 1
            if top not in pivots:
                pivots[top] = (c, vec)
                break
            pc, pv = pivots[top]
            c ^= pc
            vec ^= pv
        if c == 0:
            null.append(vec)
    out = set()
    for mask in range(1 << len(null)):
        v = 0
        for i, n in enumerate(null):
            if mask >> i & 1:
                v ^= n
        out.add(v.to_bytes(width, "little"))
    return sorted(out)


def adler_parts(msg, pos, pattern):
    """(dA, dB) that XOR-ing pattern at pos makes, mod 65521."""
    n = len(msg)
    da = db = 0
    for i, p in enumerate(pattern):
        old = msg[pos + i]
        new = old ^ p
        da += new - old
        db += (new - old) * (n - (pos + i))
    return da % 65521, db % 65521


def main(path):
    body = profile_body()
    msg = bytearray(body + bytes(LENGTH - len(body)))
    tail = LENGTH - 4
    start = (len(body) + 15) // 16 * 16
    windows = [start + 8 * k for k in range(8)]
    for w in windows:
        msg[w:w + 5] = b"\x80" * 5  # room to move both ways
    # Bring the Adler byte sum near its target with plain padding bytes, leaving room for
    # the CRC bytes at the end (up to 1,020) and the windows.
    fill = windows[-1] + 8
    want_a = ADLER & 0xFFFF
    s = (zlib.adler32(bytes(msg)) & 0xFFFF)
    add = (want_a - 510 - s) % 65521
    i = fill
    while add > 0:
        b = min(add, 255)
        msg[i] = b
        add -= b
        i += 1
    assert i < tail
    # Fix the CRC with the last four bytes.
    cur = zlib.crc32(bytes(msg)) ^ CRC
    pivots = {}
    for bit in range(32):
        d = bytearray(LENGTH)
        d[tail + bit // 8] = 1 << (bit % 8)
        c, v = crc_raw(bytes(d)), 1 << bit
        while c:
            top = c.bit_length() - 1
            if top not in pivots:
                pivots[top] = (c, v)
                break
            pc, pv = pivots[top]
            c ^= pc
            v ^= pv
    x, c = 0, cur
    while c:
        pc, pv = pivots[c.bit_length() - 1]
        c ^= pc
        x ^= pv
    for k in range(4):
        msg[tail + k] ^= (x >> (8 * k)) & 0xFF
    assert zlib.crc32(bytes(msg)) == CRC

    # Reach the Adler sums with CRC-neutral patterns in the windows (meet in the middle).
    patterns = neutral_patterns(5)
    a = zlib.adler32(bytes(msg))
    need = (((ADLER & 0xFFFF) - (a & 0xFFFF)) % 65521, ((ADLER >> 16) - (a >> 16)) % 65521)
    contrib = [[adler_parts(msg, w, p) for p in patterns] for w in windows]
    table = {}
    for i0, (a0, b0) in enumerate(contrib[0]):
        for i1, (a1, b1) in enumerate(contrib[1]):
            table.setdefault(((a0 + a1) % 65521, (b0 + b1) % 65521), (i0, i1))
    rng = random.Random(1)
    for _ in range(10_000_000):
        picks = [rng.randrange(len(patterns)) for _ in windows[2:]]
        sa = sum(contrib[k + 2][p][0] for k, p in enumerate(picks))
        sb = sum(contrib[k + 2][p][1] for k, p in enumerate(picks))
        key = ((need[0] - sa) % 65521, (need[1] - sb) % 65521)
        if key in table:
            chosen = list(table[key]) + picks
            break
    else:
        raise SystemExit("no solution found")
    for w, p in zip(windows, chosen):
        for k, b in enumerate(patterns[p]):
            msg[w + k] ^= b
    assert zlib.crc32(bytes(msg)) == CRC, hex(zlib.crc32(bytes(msg)))
    assert zlib.adler32(bytes(msg)) == ADLER, hex(zlib.adler32(bytes(msg)))
    with open(path, "wb") as f:
        f.write(bytes(msg))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "known_incorrect_srgb.icc")
