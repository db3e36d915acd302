#!/usr/bin/env python3
"""Writes THIRD_PARTY_NOTICES from packaging/third_party.tsv and the licence texts Debian
records for each component (/usr/share/doc/<package>/copyright, /usr/share/common-licenses).

Usage: scripts/third_party_notices.py            write THIRD_PARTY_NOTICES at the repository root
       scripts/third_party_notices.py --about    print the About box's list (ABOUT_NOTICES)

Run it on Debian with the packages of scripts/deps.sh installed, after changing the table.
"""
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
TABLE = ROOT / "packaging" / "third_party.tsv"
OUT = ROOT / "THIRD_PARTY_NOTICES"
DOC = pathlib.Path("/usr/share/doc")
COMMON = pathlib.Path("/usr/share/common-licenses")

# Family → the label the About box and the summary use, in this order.
FAMILIES = [
    ("LGPL", "LGPL"),
    ("MIT", "MIT"),
    ("BSD", "BSD"),
    ("Zlib", "zlib"),
    ("Apache-2.0", "Apache License 2.0"),
    ("PublicDomain", "パブリックドメイン"),
    ("PostgreSQL", "PostgreSQL ライセンス"),
    ("AFL-2.1", "Academic Free License 2.1"),
    ("GCC-RLE", "GPL（GCC ランタイムライブラリ例外つき）"),
    ("separate-program", "GPL（別のプログラムとして実行、リンクなし）"),
]
# Full texts the copyright files refer to instead of quoting.
COMMON_TEXTS = ["LGPL-2.1", "LGPL-3", "GPL-2", "GPL-3", "Apache-2.0", "MPL-2.0", "CC0-1.0"]


def shipped_stanzas(text):
    """The copyright file's lines without the stanzas that cover only upstream's test files:
    those are in no library we link or ship."""
    lines = []
    for stanza in text.rstrip("\n").split("\n\n"):
        rows = stanza.split("\n")
        files = []
        if rows[0].startswith("Files:"):  # the field goes on over indented lines
            files = rows[0][6:].split()
            for row in rows[1:]:
                if not row[:1].isspace():
                    break
                files += row.split()
        if files and all(p.startswith(("test/", "tests/")) for p in files):
            continue
        lines.extend(rows + [""])
    return lines[:-1]


def rows():
    for line in TABLE.read_text(encoding="utf-8").splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        name, family, licence, packages, libraries, use = line.split("\t")
        yield {"name": name, "family": family, "licence": licence,
               "packages": [] if packages == "-" else packages.split(","),
               "libraries": libraries, "use": use}


def summary(components):
    lines = []
    known = {f for f, _ in FAMILIES}
    for c in components:
        if c["family"] not in known:
            sys.exit(f"unknown licence family {c['family']} for {c['name']}")
    for family, label in FAMILIES:
        names = [c["name"] for c in components if c["family"] == family]
        if names:
            lines.append(f"{label}：" + "、".join(names))
    return lines


def main():
    components = list(rows())
    if sys.argv[1:] == ["--about"]:
        print("\\n".join(summary(components)))
        return
    out = []
    w = out.append
    w("Quorin Inbox — third-party software / 使用しているソフトウェア")
    w("=" * 72)
    w("")
    w("Quorin Inbox is provided under its own terms of use (EULA.txt). It uses the software")
    w("below, each under its own licence, reproduced in this file.")
    w("")
    w("- The libraries are linked dynamically: on Linux they are the system's shared libraries")
    w("  (the Debian package depends on them); on Windows they are the DLLs beside")
    w("  quorin-inbox.exe. A user may replace an LGPL library with a compatible version of it.")
    w("  Their source code: on Debian `apt-get source <package>` for the packages named below;")
    w("  for the Windows DLLs, the MSYS2 (UCRT64) source packages of the same versions.")
    w("- pdftotext (poppler-utils, GPL) is a separate program. Quorin Inbox runs it as a")
    w("  process of its own to read the text of PDF files and does not link it (aggregation).")
    w("  On Windows pdftotext.exe and the DLLs it loads ship beside the program; its source is at")
    w("  https://poppler.freedesktop.org/.")
    w("- nlohmann-json is compiled in (a header-only library).")
    w("")
    w("Components by licence / ライセンス別")
    w("-" * 72)
    out.extend(summary(components))
    w("")
    w("Components / 各コンポーネント")
    w("-" * 72)
    for c in components:
        w("")
        w("#" * 72)
        w(f"# {c['name']}")
        w("#" * 72)
        w(f"Licence: {c['licence']}")
        w(f"Used for: {c['use']}")
        if not c["packages"]:
            w("Licence text: see the full texts at the end of this file.")
        for package in c["packages"]:
            copyright = DOC / package / "copyright"
            if not copyright.is_file():
                sys.exit(f"{copyright} is missing: install {package} (scripts/deps.sh)")
            w("")
            w(f"--- Copyright and licence, as recorded by Debian ({package}) ---")
            out.extend(shipped_stanzas(copyright.read_text(encoding="utf-8", errors="replace")))
    w("")
    w("Full licence texts / ライセンス全文")
    w("-" * 72)
    for name in COMMON_TEXTS:
        w("")
        w("#" * 72)
        w(f"# {name}")
        w("#" * 72)
        out.extend((COMMON / name).read_text(encoding="utf-8").rstrip("\n").splitlines())
    OUT.write_text("\n".join(line.rstrip() for line in out) + "\n", encoding="utf-8")
    print(f"{OUT}: {len(components)} components, {OUT.stat().st_size} bytes")


if __name__ == "__main__":
    main()
