#!/usr/bin/python3
"""Writes N PDF files of Japanese contract text (reportlab's built-in CID font HeiseiMin-W3,
not embedded) into a folder: the input of compare_extract.sh.

Usage: gen_pdfs.py DIR [N (default 200)] [PAGES (default 3)]
"""
import os
import random
import sys

# Before the imports: a wrong call is told so even where reportlab is missing.
if not 1 <= len(sys.argv) - 1 <= 3 or sys.argv[1].startswith("-") or not all(a.isdigit() for a in sys.argv[2:]):
    print("usage: gen_pdfs.py DIR [N] [PAGES]", file=sys.stderr)
    sys.exit(2)

from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.cidfonts import UnicodeCIDFont
from reportlab.pdfgen import canvas

CLAUSES = [
    "本契約は、甲乙間の業務委託に関する基本的事項を定めるものとする。",
    "乙は、甲の書面による事前の承諾なく、第三者に業務を再委託してはならない。",
    "甲及び乙は、本契約に関して知り得た相手方の秘密情報を第三者に開示しない。",
    "乙は、契約期間中及び終了後２年間、甲と競合する事業を行わないものとする（競業避止）。",
    "本契約に定めのない事項は、甲乙協議の上、誠実に解決する。",
    "本契約の準拠法は日本法とし、東京地方裁判所を第一審の専属的合意管轄裁判所とする。",
    "損害賠償の額は、直近１２か月に支払われた委託料の総額を上限とする。",
    "個人情報の取扱いについては、別紙の覚書に従うものとする。",
]


def main():
    args = sys.argv[1:]
    out = args[0]
    n = int(args[1]) if len(args) > 1 else 200
    pages = int(args[2]) if len(args) > 2 else 3
    os.makedirs(out, exist_ok=True)
    pdfmetrics.registerFont(UnicodeCIDFont("HeiseiMin-W3"))
    rnd = random.Random(7)
    for k in range(n):
        c = canvas.Canvas(os.path.join(out, f"contract_{k:04d}.pdf"), invariant=1)
        for p in range(pages):
            c.setFont("HeiseiMin-W3", 10.5)
            c.drawString(60, 800, f"業務委託契約書　第{k + 1}号　{p + 1}頁")
            y = 770
            for i in range(40):
                c.drawString(60, y, f"第{p * 40 + i + 1}条　" + rnd.choice(CLAUSES))
                y -= 18
            c.showPage()
        c.save()


if __name__ == "__main__":
    main()
