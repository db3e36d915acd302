#!/usr/bin/python3
"""Reads an exported file back with real readers and prints what the tests check, as JSON.

    read_export.py csv  FILE   -> {"bom": bool, "terminators_ok": bool, "records": [[...], ...]}
    read_export.py xlsx FILE   -> {"sheets": [{"title", "freeze", "widths", "rows", "header_style",
                                                "data_styled", "auto_filter"}, ...],
                                 "raw_strings": [cell texts as stored]}

CSV goes through Python's csv module; workbooks through openpyxl.
"""
import csv
import io
import json
import sys


def read_csv(path):
    raw = open(path, "rb").read()
    bom = raw.startswith(b"\xef\xbb\xbf")
    text = raw.decode("utf-8-sig")
    # Every record must end with CR LF; line breaks inside quoted fields are data.
    ok = text.endswith("\r\n") or text == ""
    quoted = False
    for i, ch in enumerate(text):
        if ch == '"':
            quoted = not quoted
        elif not quoted and ch == "\n" and (i == 0 or text[i - 1] != "\r"):
            ok = False
        elif not quoted and ch == "\r" and (i + 1 >= len(text) or text[i + 1] != "\n"):
            ok = False
    records = list(csv.reader(io.StringIO(text, newline=""), strict=True))
    return {"bom": bom, "terminators_ok": ok, "records": records}


def color_of(c):
    return c.rgb if c is not None and isinstance(c.rgb, str) else None


def read_xlsx(path):
    import openpyxl

    wb = openpyxl.load_workbook(path)
    sheets = []
    for ws in wb.worksheets:
        widths = {}
        for dim in ws.column_dimensions.values():
            if dim.width is None or dim.min is None:
                continue
            for i in range(dim.min, dim.max + 1):
                widths[openpyxl.utils.get_column_letter(i)] = dim.width
        rows = []
        for row in ws.iter_rows():
            rows.append([c.value for c in row])
        header_style = []
        for c in ws[1] if ws.max_row >= 1 else []:
            header_style.append({
                "bold": bool(c.font.b),
                "color": color_of(c.font.color),
                "fill": c.fill.fill_type,
                "fg": color_of(c.fill.fgColor),
                "vertical": c.alignment.vertical,
            })
        data_styled = False
        for row in ws.iter_rows(min_row=2):
            for c in row:
                if c.value is None:
                    continue
                if (c.font.b or c.fill.fill_type or c.border.left.style or c.border.top.style
                        or c.number_format != "General"):
                    data_styled = True
        sheets.append({
            "title": ws.title,
            "freeze": ws.freeze_panes,
            "widths": widths,
            "rows": rows,
            "header_style": header_style,
            "data_styled": data_styled,
            "auto_filter": ws.auto_filter.ref,
        })
    # The stored texts as written, before any reader decodes "_xHHHH_" escapes.
    import re
    import zipfile
    # Shared strings and strings written inline in the sheets alike.
    raw = []
    with zipfile.ZipFile(path) as z:
        for name in z.namelist():
            if name == "xl/sharedStrings.xml" or name.startswith("xl/worksheets/sheet"):
                xml = z.read(name).decode("utf-8")
                raw += re.findall(r"<t(?: [^>]*)?>(.*?)</t>", xml, re.S)
    return {"sheets": sheets, "raw_strings": raw}


def main():
    kind, path = sys.argv[1], sys.argv[2]
    result = read_csv(path) if kind == "csv" else read_xlsx(path)
    sys.stdout.write(json.dumps(result, ensure_ascii=True))


if __name__ == "__main__":
    main()
