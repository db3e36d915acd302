#pragma once

#include <QString>
#include <QtGlobal>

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

} // namespace tessary::ui::detail
