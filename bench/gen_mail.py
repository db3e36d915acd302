"""Writes a large test mail: a short text body and N base64 attachments of random bytes.
Also writes the attachments' base64 text alone (for timing a plain base64 decoder)."""
import base64
import os
import sys

try:
    if len(sys.argv) != 5 or any(a.startswith("-") for a in sys.argv[1:]):
        raise ValueError
    out_path, payload_path, total_mb, count = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4])
    if count < 1:
        raise ValueError
except ValueError:
    print("usage: gen_mail.py OUT_MAIL OUT_PAYLOAD TOTAL_MB ATTACHMENTS", file=sys.stderr)
    sys.exit(2)
# base64 grows data by 4/3 plus line ends: size the raw parts so the mail is about total_mb.
raw_each = int(total_mb * 1024 * 1024 * 0.75 * 76 / 77 / count)
boundary = "----=_Bench_Boundary_7f3a"
with open(out_path, "wb") as mail, open(payload_path, "wb") as payload:
    mail.write(("From: =?UTF-8?B?5bGx55SwIOiKseWtkA==?= <bench@example.co.jp>\r\n"
                "To: legal@example.co.jp\r\nSubject: benchmark\r\n"
                "Date: Mon, 13 Apr 2026 10:15:00 +0900\r\nMIME-Version: 1.0\r\n"
                f"Content-Type: multipart/mixed; boundary=\"{boundary}\"\r\n\r\n"
                f"--{boundary}\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nbenchmark body\r\n").encode())
    for i in range(count):
        data = os.urandom(raw_each)
        encoded = base64.encodebytes(data)
        mail.write((f"--{boundary}\r\nContent-Type: application/pdf; name=\"part{i:02d}.pdf\"\r\n"
                    f"Content-Disposition: attachment; filename=\"part{i:02d}.pdf\"\r\n"
                    "Content-Transfer-Encoding: base64\r\n\r\n").encode())
        mail.write(encoded.replace(b"\n", b"\r\n"))
        payload.write(encoded)  # LF line ends: what base64 -d reads
    mail.write(f"--{boundary}--\r\n".encode())
