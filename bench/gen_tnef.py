"""Writes a winmail.dat (TNEF) of about total_mb with N attachments of random bytes, each with
its title, data and a property block holding its long file name, checksums correct."""
import os
import struct
import sys

try:
    if len(sys.argv) != 4 or any(a.startswith("-") for a in sys.argv[1:]):
        raise ValueError
    out_path, total_mb, count = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
    if count < 1:
        raise ValueError
except ValueError:
    print("usage: gen_tnef.py OUT TOTAL_MB ATTACHMENTS", file=sys.stderr)
    sys.exit(2)
raw_each = int(total_mb * 1024 * 1024 / count)


def attr(level, ident, data):
    return bytes([level]) + struct.pack("<II", ident, len(data)) + data + struct.pack("<H", sum(data) & 0xFFFF)


def pad(b):
    return b + b"\0" * ((4 - len(b) % 4) % 4)


with open(out_path, "wb") as f:
    f.write(struct.pack("<IH", 0x223E9F78, 1))
    f.write(attr(1, 0x00089006, struct.pack("<I", 0x00010000)))
    f.write(attr(1, 0x00069007, struct.pack("<II", 932, 0)))
    f.write(attr(1, 0x00018004, "benchmark".encode() + b"\0"))
    for i in range(count):
        name = f"契約書_{i:02d}.pdf".encode("utf-16le") + b"\0\0"
        f.write(attr(2, 0x00069002, b"\x01\x00\xff\xff\xff\xff\x01\x00\x01\x00\x00\x00\x00\x00"))
        f.write(attr(2, 0x00018010, f"KEIYAK~{i}.PDF".encode() + b"\0"))
        f.write(attr(2, 0x0006800F, os.urandom(raw_each)))
        props = struct.pack("<I", 1) + struct.pack("<HHII", 0x001F, 0x3707, 1, len(name)) + pad(name)
        f.write(attr(2, 0x00069005, props))
