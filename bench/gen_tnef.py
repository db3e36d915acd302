"""Writes a winmail.dat (TNEF) of about total_mb with N attachments of random bytes, each with
its title, data and a property block holding its long file name, checksums correct.

With --lost-records OUT it writes instead the small test stream of four attachments in which
some records fail their checksum: the second's and the fourth's rendering record (the fourth
then has its data before its title) and the third's title.
Usage: gen_tnef.py OUT TOTAL_MB COUNT | gen_tnef.py --lost-records OUT"""
import os
import struct
import sys


def attr(level, ident, data):
    return bytes([level]) + struct.pack("<II", ident, len(data)) + data + struct.pack("<H", sum(data) & 0xFFFF)


def pad(b):
    return b + b"\0" * ((4 - len(b) % 4) % 4)


def long_name(name):
    value = name.encode("utf-16le") + b"\0\0"
    return struct.pack("<I", 1) + struct.pack("<HHII", 0x001F, 0x3707, 1, len(value)) + pad(value)


def broken(record):
    """The record with its checksum off by one."""
    return record[:-2] + struct.pack("<H", (struct.unpack("<H", record[-2:])[0] + 1) & 0xFFFF)


REND = b"\x01\x00\xff\xff\xff\xff\x01\x00\x01\x00\x00\x00\x00\x00"

if len(sys.argv) == 3 and sys.argv[1] == "--lost-records":
    with open(sys.argv[2], "wb") as f:
        f.write(struct.pack("<IH", 0x223E9F78, 1))
        f.write(attr(1, 0x00069007, struct.pack("<II", 932, 0)))
        for title, data, name, lost in [(b"ONE.TXT", b"first", "一つ目.txt", None),
                                        (b"TWO.TXT", b"second", "二つ目.txt", "rend"),
                                        (b"THREE.TXT", b"third", "三つ目.txt", "title")]:
            rend = attr(2, 0x00069002, REND)
            head = attr(2, 0x00018010, title + b"\0")
            f.write(broken(rend) if lost == "rend" else rend)
            f.write(broken(head) if lost == "title" else head)
            f.write(attr(2, 0x0006800F, data))
            f.write(attr(2, 0x00069005, long_name(name)))
        f.write(broken(attr(2, 0x00069002, REND)))
        f.write(attr(2, 0x0006800F, b"fourth"))
        f.write(attr(2, 0x00018010, b"FOUR.TXT\0"))
    sys.exit(0)

try:
    if len(sys.argv) != 4 or any(a.startswith("-") for a in sys.argv[1:]):
        raise ValueError
    out_path, total_mb, count = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
    if count < 1:
        raise ValueError
except ValueError:
    print("usage: gen_tnef.py OUT TOTAL_MB ATTACHMENTS | gen_tnef.py --lost-records OUT", file=sys.stderr)
    sys.exit(2)
raw_each = int(total_mb * 1024 * 1024 / count)

with open(out_path, "wb") as f:
    f.write(struct.pack("<IH", 0x223E9F78, 1))
    f.write(attr(1, 0x00089006, struct.pack("<I", 0x00010000)))
    f.write(attr(1, 0x00069007, struct.pack("<II", 932, 0)))
    f.write(attr(1, 0x00018004, "benchmark".encode() + b"\0"))
    for i in range(count):
        name = f"契約書_{i:02d}.pdf".encode("utf-16le") + b"\0\0"
        f.write(attr(2, 0x00069002, REND))
        f.write(attr(2, 0x00018010, f"KEIYAK~{i}.PDF".encode() + b"\0"))
        f.write(attr(2, 0x0006800F, os.urandom(raw_each)))
        props = struct.pack("<I", 1) + struct.pack("<HHII", 0x001F, 0x3707, 1, len(name)) + pad(name)
        f.write(attr(2, 0x00069005, props))
