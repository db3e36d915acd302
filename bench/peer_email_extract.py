"""The peer: the same extraction with Python's email package (walk the parts, decode every
attachment and write it to a temporary folder)."""
import email
import os
import sys
import tempfile

if len(sys.argv) != 2 or sys.argv[1].startswith("-"):
    print("usage: peer_email_extract.py MAIL", file=sys.stderr)
    sys.exit(2)
with open(sys.argv[1], "rb") as f:
    msg = email.message_from_binary_file(f)
count = total = 0
with tempfile.TemporaryDirectory(prefix="peer_mail_") as tmp:
    for part in msg.walk():
        if part.is_multipart():
            continue
        name = part.get_filename()
        if part.get_content_disposition() == "attachment" or name:
            data = part.get_payload(decode=True) or b""
            with open(os.path.join(tmp, os.path.basename(name or f"att{count}")), "wb") as out:
                out.write(data)
            count += 1
            total += len(data)
print(f"attachments={count} bytes={total}")
