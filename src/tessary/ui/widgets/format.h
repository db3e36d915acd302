#pragma once

#include <QString>
#include <QtGlobal>

class QDate;

namespace tessary {
class WorkCalendar;
}

/// Text forms shared by the screens.
namespace tessary::ui::detail {

/// A byte count for people: "0 B", "512 B", "1.5 KB", "5.0 MB"; GB is the largest unit
/// (two terabytes read "2048.0 GB"). Negative counts read "?".
QString human_size(qint64 size);

/// The size of the file at `path` as human_size gives it, or "?" when it cannot be read.
QString file_size_text(const QString& path);

/// A count with thousands separators, as the screens show counts: "15,522".
QString count_number(qint64 count);

/// A stored time stamp for people: "YYYY-MM-DD HH:MM" from "YYYY-MM-DDTHH:MM[:SS…]"; a date
/// alone, or a text that is no time stamp, comes back unchanged.
QString stamp_text(const QString& stored);

/// A key hint with "{mod}" named as the platform names the command key: "Ctrl" on Windows
/// and Linux, "⌘" on macOS.
QString key_hint(const QString& text);

/// How far a due date lies from today, in business days beside the calendar ones:
/// 「あと N 営業日」; 「本日期限」; 「N 営業日超過」. A due date on a day off with no working day
/// before it would read 「あと 0 営業日」, as if due today: it counts calendar days and names the
/// day off instead (「あと 1 日（2026-09-19 は土曜日）」). Likewise overdue with no working day
/// passed since: 「1 日超過」.
QString due_distance_text(const WorkCalendar& calendar, const QDate& due, const QDate& today);

} // namespace tessary::ui::detail
