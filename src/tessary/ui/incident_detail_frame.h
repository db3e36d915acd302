#pragma once

#include "tessary/core/models.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableView;

namespace tessary::ui {

class DropZone;
class InboxApp;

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
    qint64 file_id(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<IncidentFile> m_files;
    QHash<qint64, QString> m_flagged;
};

/// The screen for one incident: header with badges, overview, body preview, work panel, files
/// and the history of events and notes.
class IncidentDetailFrame : public QWidget
{
    Q_OBJECT
public:
    IncidentDetailFrame(QWidget* parent, InboxApp& app, qint64 incident_id);

    /// Re-reads the incident, its files, timeline and notes and redraws everything. When the
    /// incident cannot be read: an error box, the home screen, and false.
    bool refresh();
    /// Whether the last refresh found the incident.
    bool loaded() const { return m_incident.has_value(); }
    const std::optional<Incident>& incident() const { return m_incident; }
    qint64 incident_id() const { return m_incidentId; }

    // The work panel's operations.
    void on_edit_info();
    void on_view_body();
    void on_apply_status();
    void on_apply_assignee();
    void on_add_note();
    void on_add_file();
    void on_detail_drop(const QStringList& paths);
    void on_open_folder();
    void on_complete();
    void on_reopen();
    void on_withdraw();
    void on_open_file();
    void on_verify_files();

private:
    void build();
    QWidget* build_left(QWidget* parent);
    QWidget* build_right(QWidget* parent);
    void render_header();
    void render_info();
    void render_body();
    void render_files();
    void render_timeline();
    /// Kind chosen for files about to be stored; none when cancelled.
    struct KindChoice
    {
        QString kind;
        QString note;
    };
    std::optional<KindChoice> choose_kind(const QString& prompt, const QString& comment_label);
    void open_path(const QString& path);
    void reset_status_choice();

    InboxApp& m_app;
    qint64 m_incidentId;
    std::optional<Incident> m_incident;

    QLabel* m_titleLabel = nullptr;
    QLabel* m_statusBadge = nullptr;
    QLabel* m_waitingBadge = nullptr;
    QLabel* m_overdueLabel = nullptr;
    QHash<QString, QLabel*> m_infoValues;
    QPlainTextEdit* m_bodyPreview = nullptr;
    QPushButton* m_viewBodyButton = nullptr;
    QComboBox* m_statusCombo = nullptr;
    QComboBox* m_assigneeCombo = nullptr;
    QLineEdit* m_noteEdit = nullptr;
    DropZone* m_dropZone = nullptr;
    QPushButton* m_completeButton = nullptr;
    QPushButton* m_reopenButton = nullptr;
    QTableView* m_filesTable = nullptr;
    IncidentFilesModel* m_filesModel = nullptr;
    QPlainTextEdit* m_history = nullptr;
};

/// Builds the detail screen for the main window; nullptr when its incident could not be read
/// (the home screen is then already shown).
QWidget* build_incident_detail(QWidget* parent, InboxApp& app, qint64 incident_id);

namespace detail {
/// Body lines of one history entry; notes maps note ids to their texts.
QStringList format_event_body(const IncidentTimelineEntry& event, const QHash<qint64, QString>& notes);
/// The whole history text, newest first as given.
QString format_history(const std::vector<IncidentTimelineEntry>& events, const QHash<qint64, QString>& notes);
/// The first three lines of the body, with " …" when there is more.
QString body_preview(const QString& body);
/// "⚠ 期限超過 (N 日経過)" for an open incident past its due date, else empty.
QString overdue_text(const std::optional<QString>& due_date, const QString& status, const QDate& today);
/// "%Y-%m-%d %H:%M", empty for none.
QString format_minutes(const OptDateTime& when);
} // namespace detail

} // namespace tessary::ui
