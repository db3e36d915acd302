#pragma once

#include "tessary/core/calendar.h"
#include "tessary/core/models.h"

#include <QDate>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

/// Text forms of the incident detail screen: history, body preview, overdue note, times.
namespace tessary::ui::detail {

inline const QString FULL_COLON = QStringLiteral("：");
/// Lines of the body the detail screen previews.
inline constexpr int PREVIEW_LINES = 5;

/// Body lines of one history entry; notes maps note ids to their texts.
QStringList format_event_body(const IncidentTimelineEntry& event, const QHash<qint64, QString>& notes);
/// The whole history text, newest first as given.
QString format_history(const std::vector<IncidentTimelineEntry>& events, const QHash<qint64, QString>& notes);
/// The first three lines of the body, with " …" when there is more.
QString body_preview(const QString& body);
/// "⚠ 期限超過 (N 営業日超過)" for an open incident past its due date, else empty; a lateness of
/// no business day yet (due on Friday, read on Sunday) is told in days, "N 日超過".
QString overdue_text(const std::optional<QString>& due_date, const QString& status, const QDate& today,
                     const WorkCalendar& calendar);
/// "%Y-%m-%d %H:%M", empty for none.
QString format_minutes(const OptDateTime& when);

} // namespace tessary::ui::detail
