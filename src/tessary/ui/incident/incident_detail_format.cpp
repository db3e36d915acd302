/*
 * Turns incident data into display text for the detail view: body previews, overdue warnings,
 * minute timestamps and the timeline history. format_history builds each event's header from its
 * time, label and actor, separated by ideographic spaces. Below the header come indented lines
 * from format_event_body, which works per event type. Note events take their text by note id from
 * the notes map, then the meta preview. File events take their kind and file name from the meta
 * JSON, and change events have their label prefix stripped. Meta JSON is read leniently: empty,
 * malformed or non-object meta becomes an empty object.
 */
#include "tessary/ui/incident/incident_detail_format.h"

#include "tessary/ui/widgets/format.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

namespace tessary::ui {

using detail::FULL_COLON;
using detail::PREVIEW_LINES;

namespace {
// Counted in code points. Passing it only adds the ellipsis marker; the shown lines are not cut to
// this length.
constexpr int PREVIEW_CHARS = 400;

/// Lines as Python's splitlines gives them: no extra empty line after a final line break.
QStringList split_lines(const QString& text)
{
    QString t = text;
    // CRLF is replaced before lone CR, so a CRLF ending yields one break, not two.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = t.split(QLatin1Char('\n'));
    // Example: "a\nb\n" gives two lines, a and b. An empty text stays one empty line, because it
    // has no final break.
    if (!lines.isEmpty() && lines.last().isEmpty() && t.endsWith(QLatin1Char('\n')))
        lines.removeLast();
    return lines;
}

nlohmann::json read_meta(const QString& text)
{
    if (text.trimmed().isEmpty())
        return nlohmann::json::object();
    // With exceptions off, bad JSON parses to a discarded value, which is not an object, so it
    // becomes an empty object.
    nlohmann::json meta = nlohmann::json::parse(text.toStdString(), nullptr, false);
    return meta.is_object() ? meta : nlohmann::json::object();
}

QString meta_text(const nlohmann::json& meta, const char* key)
{
    const auto it = meta.find(key);
    // A null or missing key gives empty text; a non-string value gives its JSON text, so a number
    // 12 becomes "12".
    if (it == meta.end() || it->is_null())
        return {};
    if (it->is_string())
        return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

std::optional<qint64> meta_id(const nlohmann::json& meta, const char* key)
{
    const auto it = meta.find(key);
    if (it == meta.end())
        return std::nullopt;
    // Accepts a JSON integer or a string that parses as one, so "42" gives 42; floats and other
    // strings give no id.
    if (it->is_number_integer())
        return it->get<qint64>();
    if (it->is_string()) {
        bool ok = false;
        const qint64 id = QString::fromStdString(it->get<std::string>()).toLongLong(&ok);
        if (ok)
            return id;
    }
    return std::nullopt;
}

/// Status, waiting-on and assignee texts: the first line loses everything up to its first
/// full-width colon, every line is trimmed.
QStringList change_lines(const QString& text, const QString& first_prefix = {})
{
    QStringList lines = split_lines(text);
    if (lines.isEmpty())
        return {QString()};
    const QString first = lines.first();
    const qsizetype colon = first.indexOf(FULL_COLON);
    // Only the first full-width colon counts: label：a → b becomes "a → b", with the optional
    // prefix put in front.
    lines[0] = first_prefix + (colon >= 0 ? first.mid(colon + 1).trimmed() : first.trimmed());
    for (qsizetype i = 1; i < lines.size(); ++i)
        lines[i] = lines[i].trimmed();
    return lines;
}
} // namespace

QString detail::format_minutes(const OptDateTime& when)
{
    // A missing or invalid time gives empty text rather than a placeholder.
    if (!when || !when->isValid())
        return {};
    return when->toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString detail::body_preview(const QString& body)
{
    const QStringList lines = split_lines(body);
    QString shown = lines.mid(0, PREVIEW_LINES).join(QLatin1Char('\n'));
    // toUcs4 counts a surrogate pair as one character. Even a one-line body of 401 characters gets
    // the marker.
    const qsizetype chars = body.toUcs4().size();
    if (lines.size() > PREVIEW_LINES || chars > PREVIEW_CHARS)
        shown += QStringLiteral(" …");
    return shown;
}

QString detail::overdue_text(const std::optional<QString>& due_date, const QString& status, const QDate& today,
                            const WorkCalendar& calendar)
{
    // No due date, an empty one or a closed status gives no warning.
    if (!due_date || due_date->isEmpty() || IncidentStatus::is_closed(status))
        return {};
    static const QRegularExpression isoDate(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    // Only the first ten characters are checked, so a value with a time after the date is judged
    // by its date part.
    const QString head = due_date->left(10);
    if (!isoDate.match(head).hasMatch())
        return {};
    const QDate due = QDate::fromString(head, Qt::ISODate);
    // A due date of today or later is not overdue; only dates strictly before today warn.
    if (!due.isValid() || due >= today)
        return {};
    // Measured as the digest and the dashboard measure it: in business days.
    return QStringLiteral("⚠ 期限超過 (%1)").arg(due_distance_text(calendar, due, today));
}

QStringList detail::format_event_body(const IncidentTimelineEntry& event, const QHash<qint64, QString>& notes)
{
    const QString& type = event.event_type;
    if (type == TimelineEvent::NOTE_ADDED) {
        const nlohmann::json meta = read_meta(event.meta_json);
        QString text;
        // The note's current text from notes wins; the preview stored in the meta is the fallback,
        // then a no-body placeholder.
        if (const auto id = meta_id(meta, "note_id"))
            text = notes.value(*id);
        if (text.isEmpty())
            text = meta_text(meta, "preview");
        if (text.isEmpty())
            return {QStringLiteral("（本文なし）")};
        return split_lines(text);
    }
    if (type == TimelineEvent::FILE_ADDED) {
        const nlohmann::json meta = read_meta(event.meta_json);
        const QString kind = meta_text(meta, "file_kind");
        const QString name = meta_text(meta, "original_filename");
        // Both kind and file name are needed; otherwise the event's own text is shown.
        if (!kind.isEmpty() && !name.isEmpty())
            return {FileKind::label(kind) + FULL_COLON + name};
        return {event.event_text};
    }
    if (type == TimelineEvent::STATUS_CHANGED || type == TimelineEvent::ASSIGNED)
        return change_lines(event.event_text);
    if (type == TimelineEvent::WAITING_CHANGED)
        return change_lines(event.event_text, QStringLiteral("待ち先："));
    // Split plainly on line feeds, with no trimming and no CR handling, so a trailing break leaves
    // an empty last line.
    if (type == TimelineEvent::INCIDENT_UPDATED)
        return event.event_text.split(QLatin1Char('\n'));
    // Keeps at least one body line, which appears as an indented empty line under the header.
    if (event.event_text.isEmpty())
        return {QString()};
    return split_lines(event.event_text);
}

QString detail::format_history(const std::vector<IncidentTimelineEntry>& events, const QHash<qint64, QString>& notes)
{
    // No events gives a single placeholder line instead of an empty text.
    if (events.empty())
        return QStringLiteral("（対応履歴はまだありません）");
    const QString space(QChar(0x3000));
    QString out;
    // Only a capacity estimate per event; longer output still grows as needed.
    out.reserve(static_cast<qsizetype>(events.size()) * 120);
    bool first = true;
    for (const IncidentTimelineEntry& e : events) {
        // A blank line separates events; the flag keeps one from appearing before the first.
        if (!first)
            out += QStringLiteral("\n\n");
        first = false;
        out += format_minutes(e.occurred_at) + space + TimelineEvent::label(e.event_type) + space + e.actor;
        for (const QString& line : format_event_body(e, notes))
            out += QStringLiteral("\n  ") + line;
    }
    return out;
}

} // namespace tessary::ui
