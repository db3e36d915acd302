"""Writes one hostile mail of a given kind, for the memory and time measurements of mail intake.
Kinds: header200m (one 200 MB header line), html32m / text32m (a 32 MB body), groups (80,000 nested
address groups in From), subject1m (1 MB of unterminated encoded words), to150k (150,000 words in To),
names10k (10,000 attachments of one name). Usage: gen_hostile_mail.py KIND OUT [MB]"""
import sys

KINDS = ("header200m", "html32m", "text32m", "groups", "subject1m", "to150k", "names10k")


def usage():
    print(f"usage: gen_hostile_mail.py {{{'|'.join(KINDS)}}} OUT [MB]", file=sys.stderr)
    sys.exit(2)


if not 3 <= len(sys.argv) <= 4 or sys.argv[1] not in KINDS or sys.argv[2].startswith("-"):
    usage()
kind, out = sys.argv[1], sys.argv[2]
try:
    mb = float(sys.argv[3]) if len(sys.argv) > 3 else None
except ValueError:
    usage()
HEAD = (b"From: sender@example.co.jp\r\nTo: legal@example.co.jp\r\nSubject: hostile\r\n"
        b"Date: Mon, 13 Apr 2026 10:15:00 +0900\r\nMIME-Version: 1.0\r\n")


def body_lines(total, line):
    n = total // len(line)
    return line * n


with open(out, "wb") as f:
    if kind == "header200m":
        size = int((mb or 200) * 1024 * 1024)
        f.write(b"From: sender@example.co.jp\r\nX-Long: ")
        chunk = b"a" * (1024 * 1024)
        for _ in range(size // len(chunk)):
            f.write(chunk)
        f.write(b"\r\nSubject: long header\r\n\r\nbody\r\n")
    elif kind in ("html32m", "text32m"):
        size = int((mb or 32) * 1024 * 1024)
        html = kind == "html32m"
        f.write(HEAD + (b"Content-Type: text/html; charset=utf-8\r\n\r\n" if html
                        else b"Content-Type: text/plain; charset=utf-8\r\n\r\n"))
        line = (b"<p>\xe5\xa5\x91\xe7\xb4\x84 <b>contract</b> text &amp; more</p>\r\n" if html
                else b"\xe5\xa5\x91\xe7\xb4\x84\xe6\x9b\xb8 contract text line\r\n")
        written = 0
        block = line * 4096
        while written < size:
            f.write(block)
            written += len(block)
    elif kind == "groups":
        f.write(b"From: " + b"g:" * 80000 + b"a@example.com\r\nSubject: groups\r\n\r\nbody\r\n")
    elif kind == "subject1m":
        f.write(b"From: a@example.com\r\nSubject: " + b"=?a?B?x" * (1024 * 1024 // 7) + b"\r\n\r\nbody\r\n")
    elif kind == "to150k":
        f.write(b"From: a@example.com\r\nTo: " + b", ".join(b"w%d" % i for i in range(150000))
                + b"\r\nSubject: many\r\n\r\nbody\r\n")
    elif kind == "names10k":
        f.write(HEAD + b'Content-Type: multipart/mixed; boundary="b"\r\n\r\n')
        for _ in range(10000):
            f.write(b'--b\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename="same.txt"\r\n\r\nx\r\n')
        f.write(b"--b--\r\n")
    else:
        sys.exit("unknown kind " + kind)
