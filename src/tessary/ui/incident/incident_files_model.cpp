/*
 * Feeds one incident's files to a table view. set_files replaces the rows with a full model reset.
 * set_flagged and set_text_states swap in lookup tables keyed by file id and only announce a
 * change over the rows already present. data() reads a row's IncidentFile and looks its id up in
 * those tables, so the danger colour and tooltip follow whichever tables were set last, in
 * whatever order the three setters are called.
 */
#include "tessary/ui/incident/incident_files_model.h"

#include "tessary/core/strings.h"
#include "tessary/ui/incident/incident_detail_format.h"
#include "tessary/ui/widgets/format.h"
#include "tessary/ui/widgets/theme.h"

#include <QColor>
#include <QStringList>

namespace tessary::ui {

namespace {
// Theme colours are Latin-1 C strings; this wraps one for QColor's string constructor.
QString colour(const char* c)
{
    return QString::fromLatin1(c);
}

/// The tooltip's line on a file's text for search.
QString text_state_line(const FileTextStatus& s)
{
    // Built before the state checks so the three templates that take a reason share one
    // substitution list.
    const std::initializer_list<std::pair<const char*, QString>> reason = {{"reason", s.reason}};
    if (s.state == FileTextState::DONE)
        return S::DOC_TEXT_STATE_DONE;
    if (s.state == FileTextState::PARTIAL)
        return S::fill(S::DOC_TEXT_STATE_PARTIAL, reason);
    if (s.state == FileTextState::FAILED)
        return S::fill(S::DOC_TEXT_STATE_FAILED, reason);
    if (s.state == FileTextState::SKIPPED)
        return S::fill(S::DOC_TEXT_STATE_SKIPPED, reason);
    // Any other state lands here as pending, including the default FileTextStatus that data() gets
    // for a file missing from the map.
    return S::DOC_TEXT_STATE_PENDING;
}

} // namespace

void IncidentFilesModel::set_files(std::vector<IncidentFile> files)
{
    // The reset brackets the swap so attached views drop their old indexes, since the row count
    // may change.
    beginResetModel();
    m_files = std::move(files);
    endResetModel();
}

void IncidentFilesModel::set_flagged(QHash<qint64, QString> flagged)
{
    m_flagged = std::move(flagged);
    // Skipped when there are no rows, because index(-1, …) is not a valid bottom-right. No roles
    // are named because both foreground and tooltip depend on the flags.
    if (!m_files.empty())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

qint64 IncidentFilesModel::file_id(int row) const
{
    // Out-of-range rows, such as -1 from an empty selection, give 0 instead of reading past the
    // vector.
    return row >= 0 && row < rowCount() ? m_files[static_cast<size_t>(row)].id : 0;
}

int IncidentFilesModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(m_files.size());
}

int IncidentFilesModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

void IncidentFilesModel::set_text_states(QHash<qint64, FileTextStatus> states)
{
    m_textStates = std::move(states);
    // Only the tooltip is announced, since the text states feed no other role.
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1), {Qt::ToolTipRole});
}

QVariant IncidentFilesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const IncidentFile& f = m_files[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case Kind: return FileKind::label(f.file_kind);
        case Name: return f.original_filename;
        case Size: return detail::human_size(f.size_bytes);
        case UploadedBy: return f.uploaded_by;
        case UploadedAt: return detail::format_minutes(f.uploaded_at);
        default: return {};
        }
    case Qt::UserRole:
        return f.id;
    case Qt::BackgroundRole:
        // The stripe follows row parity: row 0 takes the even colour, row 1 the odd one.
        return QColor(colour(index.row() % 2 == 0 ? theme::CLR_TBL_ROW_EVEN : theme::CLR_TBL_ROW_ODD));
    case Qt::ForegroundRole:
        if (m_flagged.contains(f.id))
            return QColor(colour(theme::CLR_STATUS_DANGER));
        return {};
    case Qt::ToolTipRole: {
        // A flagged file's tooltip leads with the integrity finding instead of its name; the
        // second line is always the text state, e.g. an unflagged "a.pdf" with no stored state
        // gives its name, a newline, then the pending line.
        const QString head = m_flagged.contains(f.id) ? m_flagged.value(f.id) : f.original_filename;
        return QString(head + QLatin1Char('\n') + text_state_line(m_textStates.value(f.id)));
    }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant IncidentFilesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return {};
    static const QStringList headings = {QStringLiteral("区分"), QStringLiteral("ファイル名"), QStringLiteral("サイズ"),
                                         QStringLiteral("登録者"), QStringLiteral("登録日時")};
    // QStringList::value returns an empty string for an out-of-range section, so any section past
    // the fifth gets a blank heading.
    return headings.value(section);
}

} // namespace tessary::ui
