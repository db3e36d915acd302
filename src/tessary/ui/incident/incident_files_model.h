#pragma once

#include "tessary/core/models.h"
#include "tessary/repositories/file_text_repository.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QString>

#include <vector>

namespace tessary::ui {

/// The files of one incident for the detail screen's table: the file id in Qt::UserRole,
/// alternating row backgrounds, and the danger colour for files the last integrity check
/// found changed or missing.
class IncidentFilesModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { Kind, Name, Size, UploadedBy, UploadedAt, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    void set_files(std::vector<IncidentFile> files);
    /// File id → what the integrity check found wrong with it.
    void set_flagged(QHash<qint64, QString> flagged);
    const QHash<qint64, QString>& flagged() const { return m_flagged; }
    /// File id → the state of its text for search (FileTextRepo::statuses); shown in the row's
    /// tooltip, a file absent from it as waiting.
    void set_text_states(QHash<qint64, FileTextStatus> states);
    qint64 file_id(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<IncidentFile> m_files;
    QHash<qint64, QString> m_flagged;
    QHash<qint64, FileTextStatus> m_textStates;
};

} // namespace tessary::ui
