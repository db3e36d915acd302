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

} // namespace tessary::ui::detail
