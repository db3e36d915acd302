#pragma once

#include "tessary/core/models.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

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
class IncidentFilesModel;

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
    /// The status this screen shows, which a status change passes on as what it replaces.
    std::optional<QString> shown_status() const;
    /// Runs a change of the incident and redraws; a conflict with another instance's change is
    /// explained and the latest state shown, any other failure shown as an error.
    void run_change(const QString& log_text, const std::function<void()>& change);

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

} // namespace tessary::ui
