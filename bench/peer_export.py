#!/usr/bin/python3
"""The peer for compare_export.sh: the same exports written by Python.

    peer_export.py DB_PATH csv|xlsx OUT_FILE RUNS DASHBOARD_SQL_FILE [WAITING_JSON_FILE]

Reads the incidents with the sqlite3 module, formats the same cells, and writes the CSV file with
the csv module or the seven-sheet workbook with XlsxWriter (python3-xlsxwriter). The dashboard
statements come from `bench_reporting DATA_ROOT sql`, so both sides read the very same rows; the
待ち時間 sheet's statement, periods and calendar from `bench_reporting DATA_ROOT waiting` (needed
for xlsx), and its business days are counted here from the same status logs, in one pass.
Prints the best wall time over RUNS in seconds (query, formatting and writing included).
"""
import csv
import json
import re
import sqlite3
import sys
import time
from datetime import date, datetime

STATUS = {"new": "未着手", "checking": "内容確認中", "legal_working": "法務対応中",
          "requester_waiting": "依頼者確認中", "external_waiting": "相手方確認中",
          "internal_waiting": "社内確認中", "completed": "完了", "on_hold": "保留",
          "withdrawn": "取下げ"}
WAITING = {"legal": "法務対応中", "requester": "依頼者確認中", "external": "相手方確認中",
           "internal": "社内確認中", "none": "なし"}
PRIORITY = {"normal": "通常", "high": "高", "urgent": "緊急"}
SOURCE = {"manual": "手動入力", "outlook": "Outlook", "teams": "Teams", "slack": "Slack",
          "chatwork": "Chatwork", "lineworks": "LINE WORKS", "google_chat": "Google Chat",
          "other": "その他"}
LABELS = {"status": STATUS, "waiting_on": WAITING, "priority": PRIORITY, "source_type": SOURCE}

INCIDENT_COLUMNS = [
    ("incident_no", "受付番号"), ("received_at", "受付日時"), ("title", "件名"), ("category", "種別"),
    ("priority", "重要度"), ("requester_name", "依頼者"), ("requester_email", "依頼者メール"),
    ("requester_department", "依頼者部署"), ("source_type", "依頼元"), ("assigned_to", "担当者"),
    ("status", "ステータス"), ("waiting_on", "現在の待ち先"), ("due_date", "期限"),
    ("updated_at", "最終更新"), ("completed_at", "完了日時"), ("file_count", "添付数"),
    ("source_subject", "元メール件名"), ("source_sender", "元メール送信者"),
    ("source_received_at", "元メール受信日時"), ("body_text", "本文")]
OVERDUE_COLUMNS = ["受付番号", "件名", "依頼者", "担当者", "ステータス", "現在の待ち先", "期限", "経過日数",
                   "超過日数", "最終更新"]
STALE_COLUMNS = ["受付番号", "件名", "依頼者", "担当者", "ステータス", "現在の待ち先", "受付日時", "経過日数",
                 "更新からの経過日数", "最終更新"]
ASSIGNEE_COLUMNS = ["担当者", "未着手", "法務対応中", "依頼者確認中", "相手方確認中", "社内確認中", "保留", "期限超過",
                    "対応中 合計", "完了"]
SOURCE_COLUMNS = ["依頼元", "対応中", "完了", "累計"]
CATEGORY_COLUMNS = ["種別", "対応中", "完了", "累計"]
WAITING_COLUMNS = ["期間", "区分", "待ち先・担当者", "件数", "中央値（営業日）", "合計（営業日）", "うち推定"]
WAITING_PARTIES = [("legal", "法務"), ("requester", "依頼者"), ("external", "相手方"), ("internal", "社内")]
PARTY_OF_STATUS = {"new": "legal", "checking": "legal", "legal_working": "legal",
                   "requester_waiting": "requester", "external_waiting": "external",
                   "internal_waiting": "internal", "completed": "none", "on_hold": "none",
                   "withdrawn": "none"}

EXPORT_SQL = (
    "SELECT i.id, i.incident_no, i.title, i.source_type, i.category, i.priority,"
    " i.requester_name, i.requester_email, i.requester_department, i.assigned_to, i.status,"
    " i.waiting_on, i.received_at, i.due_date, i.updated_at, i.completed_at, i.body_text,"
    " i.source_subject, i.source_sender, i.source_received_at,"
    " (SELECT COUNT(*) FROM incident_files f WHERE f.incident_id = i.id AND f.is_hidden = 0)"
    " AS file_count FROM incidents i WHERE +i.is_deleted = 0"
    " ORDER BY i.received_at DESC, i.id DESC")

CONTROL = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f]")


def label_code(table, code):
    return f"{table.get(code, code)}（{code}）"


def format_cell(key, value):
    if value is None:
        return ""
    if key in LABELS:
        return label_code(LABELS[key], value)
    return value


def connect(db):
    con = sqlite3.connect(db)
    con.row_factory = sqlite3.Row
    return con


def export_rows(db):
    con = connect(db)
    rows = con.execute(EXPORT_SQL).fetchall()
    con.close()
    return rows


def write_csv(db, out):
    rows = export_rows(db)
    keys = [k for k, _ in INCIDENT_COLUMNS]
    with open(out, "w", encoding="utf-8-sig", newline="") as f:
        w = csv.writer(f, lineterminator="\r\n")
        w.writerow([h for _, h in INCIDENT_COLUMNS])
        for r in rows:
            w.writerow([format_cell(k, r[k]) for k in keys])


def day(text):
    try:
        return date.fromisoformat((text or "")[:10])
    except ValueError:
        return None


def brief(db, sql, today):
    con = connect(db)
    out = []
    for r in con.execute(sql):
        rec, upd, due = day(r["received_at"]), day(r["updated_at"]), day(r["due_date"])
        out.append({
            "r": r,
            "since_received": (today - rec).days if rec else None,
            "since_updated": (today - upd).days if upd else None,
            "overdue": (today - due).days if due and due < today else None,
        })
    con.close()
    return out


def autosize(headers, rows):
    widths = [max(8.0, 1.5 * len(h)) for h in headers]
    for row in rows:
        for i, v in enumerate(row):
            if v is None:
                continue
            s = str(v)[:80]
            est = sum(1.8 if ord(ch) > 0x7F else 1.0 for ch in s)
            if est > widths[i]:
                widths[i] = est
    return [min(w + 2, 60) for w in widths]


class Calendar:
    """Working days: the working weekdays less the listed days off, counted through a table."""

    def __init__(self, setup):
        self.weekdays = set(setup["working_weekdays"])
        off = {date.fromisoformat(d) for d in setup["days_off"]}
        years = [d.year for d in off] or [date.today().year]
        self.first = date(min(years), 1, 1).toordinal()
        last = date(max(years), 12, 31).toordinal()
        self.through = []
        n = 0
        for o in range(self.first, last + 1):
            d = date.fromordinal(o)
            n += 1 if d.isoweekday() in self.weekdays and d not in off else 0
            self.through.append(n)

    def working_through(self, d):
        o = d.toordinal()
        i = o - self.first
        if 0 <= i < len(self.through):
            return self.through[i]
        # Outside the table only the weekly days off count.
        def working(x):
            return date.fromordinal(x).isoweekday() in self.weekdays
        if i < 0:
            return -sum(1 for x in range(o + 1, self.first) if working(x))
        end = self.first + len(self.through) - 1
        return self.through[-1] + sum(1 for x in range(end + 1, o + 1) if working(x))

    def between(self, a, b):
        return self.working_through(b) - self.working_through(a)


def moment(text):
    try:
        return datetime.fromisoformat(text) if text else None
    except ValueError:
        return None


def party_of(waiting_on, status):
    if waiting_on:
        return waiting_on
    return "legal" if not status else PARTY_OF_STATUS.get(status, "legal")


def waiting_of(cal, received_at, completed_at, steps):
    """Business days on each party from receipt to completion, and whether any was guessed."""
    received, completed = moment(received_at), moment(completed_at)
    if received is None or completed is None:
        return {}, True
    days = {}
    state = {"at": received, "estimated": False}

    def count(party, until):
        if until <= state["at"]:
            if until < state["at"]:
                state["estimated"] = True
            return
        days[party] = days.get(party, 0) + cal.between(state["at"].date(), until.date())
        state["at"] = until

    if not steps:
        state["estimated"] = True
        count("legal", completed)
        return days, True
    status, party, first = "new", None, True
    for old_status, new_status, old_waiting, new_waiting, changed_at in steps:
        changed = moment(changed_at)
        if changed is None:
            state["estimated"] = True
            continue
        if old_status != status:
            state["estimated"] = True
        if not first and party_of(old_waiting, old_status) != party:
            state["estimated"] = True
        count(party_of(old_waiting, old_status), changed)
        status, party, first = new_status, party_of(new_waiting, new_status), False
    if status != "completed":
        state["estimated"] = True
    count("none" if status == "completed" else party, completed)
    days.pop("none", None)
    return days, state["estimated"]


def median(values):
    if not values:
        return 0
    v = sorted(values)
    mid = len(v) // 2
    return v[mid] if len(v) % 2 else (v[mid - 1] + v[mid]) / 2.0


def waiting_rows(db, setup, cal):
    """The 待ち時間 sheet: every period from one read of the widest one's logs."""
    con = sqlite3.connect(db)
    incidents = []
    current, head, steps = None, None, []
    for row in con.execute(setup["sql"]):
        row = ["" if v is None else v for v in row]
        if row[0] != current:
            if current is not None:
                incidents.append((head[0], head[2], waiting_of(cal, head[1], head[2], steps)))
            current, head, steps = row[0], (row[1], row[2], row[3]), []
        if row[8] != "":
            steps.append(tuple(row[4:9]))
    if current is not None:
        incidents.append((head[0], head[2], waiting_of(cal, head[1], head[2], steps)))
    con.close()
    out = []
    for label, first_day in setup["periods"]:
        chosen = [i for i in incidents if i[1] >= first_day]
        for party, party_label in WAITING_PARTIES:
            days = [w[0][party] for _, _, w in chosen if party in w[0]]
            estimated = sum(1 for _, _, w in chosen if party in w[0] and w[1])
            out.append([label, "待ち先", party_label, len(days), median(days), sum(days), estimated])
        by_assignee, unassigned = {}, []
        for assignee, _, (days, _) in chosen:
            legal = days.get("legal", 0)
            if assignee.strip():
                by_assignee.setdefault(assignee, []).append(legal)
            else:
                unassigned.append(legal)
        for name in sorted(by_assignee):
            out.append([label, "担当者（法務待ち）", name, len(by_assignee[name]), median(by_assignee[name]), None, None])
        if unassigned:
            out.append([label, "担当者（法務待ち）", "未割当", len(unassigned), median(unassigned), None, None])
    return out


def write_xlsx(db, out, statements, waiting_setup, cal):
    import xlsxwriter

    today = date.today()
    keys = [k for k, _ in INCIDENT_COLUMNS]
    sheets = []
    rows = [[format_cell(k, r[k]) for k in keys] for r in export_rows(db)]
    sheets.append(("受付一覧", [h for _, h in INCIDENT_COLUMNS], rows))
    overdue = [[b["r"]["incident_no"], b["r"]["title"], b["r"]["requester_name"] or "",
                b["r"]["assigned_to"] or "", label_code(STATUS, b["r"]["status"]),
                label_code(WAITING, b["r"]["waiting_on"]), b["r"]["due_date"] or "",
                b["since_received"], b["overdue"], b["r"]["updated_at"] or ""]
               for b in brief(db, statements[6], today)]
    sheets.append(("期限超過", OVERDUE_COLUMNS, overdue))
    stale = [[b["r"]["incident_no"], b["r"]["title"], b["r"]["requester_name"] or "",
              b["r"]["assigned_to"] or "", label_code(STATUS, b["r"]["status"]),
              label_code(WAITING, b["r"]["waiting_on"]), b["r"]["received_at"] or "",
              b["since_received"], b["since_updated"], b["r"]["updated_at"] or ""]
             for b in brief(db, statements[7], today)]
    sheets.append(("7日以上更新なし", STALE_COLUMNS, stale))
    con = connect(db)
    assignees = [[r["assignee"] if r["assignee"] is not None else "未割当", r["new_count"],
                  r["legal_working_count"], r["requester_waiting_count"], r["external_waiting_count"],
                  r["internal_waiting_count"], r["on_hold_count"], r["overdue_count"], r["total_open"],
                  r["completed_count"]] for r in con.execute(statements[3])]
    sheets.append(("担当者別", ASSIGNEE_COLUMNS, assignees))
    groups = {r["grp"]: r for r in con.execute(statements[4])}
    sources = [[SOURCE[c], groups[c]["open_count"] if c in groups else 0,
                groups[c]["completed_count"] if c in groups else 0,
                groups[c]["total_count"] if c in groups else 0] for c in SOURCE]
    sources += [[k, g["open_count"], g["completed_count"], g["total_count"]]
                for k, g in groups.items() if k not in SOURCE and k != "__UNSET__"]
    if "__UNSET__" in groups:
        g = groups["__UNSET__"]
        sources.append(["（未指定）", g["open_count"], g["completed_count"], g["total_count"]])
    sheets.append(("依頼元別", SOURCE_COLUMNS, sources))
    cats = [[("（未指定）" if r["grp"] == "__UNSET__" else r["grp"]), r["open_count"],
             r["completed_count"], r["total_count"]] for r in con.execute(statements[5])]
    cats.sort(key=lambda row: -row[3])
    sheets.append(("種別別", CATEGORY_COLUMNS, cats))
    con.close()
    sheets.append(("待ち時間", WAITING_COLUMNS, waiting_rows(db, waiting_setup, cal)))

    wb = xlsxwriter.Workbook(out)
    header = wb.add_format({"bold": True, "font_color": "#FFFFFF", "bg_color": "#263A58",
                            "pattern": 1, "valign": "vcenter"})
    for title, headers, data in sheets:
        cleaned = [[CONTROL.sub("", v) if isinstance(v, str) else v for v in row] for row in data]
        ws = wb.add_worksheet(title)
        for c, h in enumerate(headers):
            ws.write_string(0, c, h, header)
        ws.freeze_panes(1, 0)
        for c, w in enumerate(autosize(headers, cleaned)):
            ws.set_column(c, c, w)
        for r, row in enumerate(cleaned, start=1):
            for c, v in enumerate(row):
                if v is None or v == "":
                    continue
                if isinstance(v, str):
                    ws.write_string(r, c, v)
                else:
                    ws.write_number(r, c, v)
    wb.close()


def usage():
    print("usage: peer_export.py DB_PATH csv|xlsx OUT_FILE RUNS DASHBOARD_SQL_FILE [WAITING_JSON_FILE]",
          file=sys.stderr)
    sys.exit(2)


def main():
    args = sys.argv[1:]
    if len(args) not in (5, 6) or args[1] not in ("csv", "xlsx") or not args[3].isdigit() \
            or any(a.startswith("-") for a in args) or (args[1] == "xlsx" and len(args) != 6):
        usage()
    db, kind, out, runs, sql_file = args[0], args[1], args[2], int(args[3]), args[4]
    statements = [s.strip() for s in open(sql_file, encoding="utf-8").read().split(";\n") if s.strip()]
    waiting_setup = json.load(open(args[5], encoding="utf-8")) if len(args) == 6 else None
    cal = Calendar(waiting_setup) if waiting_setup else None
    best = float("inf")
    for _ in range(runs):
        t = time.perf_counter()
        if kind == "csv":
            write_csv(db, out)
        else:
            write_xlsx(db, out, statements, waiting_setup, cal)
        best = min(best, time.perf_counter() - t)
    print(f"{best:.4f}")


if __name__ == "__main__":
    main()
