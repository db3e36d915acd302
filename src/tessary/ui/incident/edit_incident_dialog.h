#pragma once

#include "tessary/core/models.h"
#include "tessary/repositories/incident_repository.h"

#include <QDialog>

#include <functional>
#include <map>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;

namespace tessary::ui {

class InboxApp;

/// Corrects an incident's registration data after the fact. Window-modal and non-blocking
/// (open it with open()); calls on_saved after a save that changed something, then closes.
/// Only the fields the user changed are sent, each with the value the dialog was opened with,
/// so a stale dialog never reverts another instance's change: when such a field was changed
/// elsewhere, the save is refused, the input stays and the latest values are shown.
class EditIncidentDialog : public QDialog
{
    Q_OBJECT
public:
    EditIncidentDialog(InboxApp& app, const Incident& incident, std::function<void()> on_saved = {});

    /// Validates and saves; the dialog stays open unless something changed.
    void save();

    void reject() override;

    /// The form's values by field, as they would be saved.
    FieldMap form_values() const;

private:
    QLineEdit* add_line(const QString& label, const QString& value, const char* name);
    QComboBox* add_combo(const QString& label, const char* name);
    /// The hidden line under a field that shows another instance's newer value after a refusal.
    void add_latest_hint(QVBoxLayout* layout, const char* widget_name);
    /// Takes `latest` as the new base: fields the user left alone show its values, fields the
    /// user changed keep the input and, where `latest` differs from the old base, say so.
    void rebase(const Incident& latest);
    /// The value a field's widget shows for `r` (a combo falls back as when it was filled).
    QString shown_value(const QString& field, const Incident& r) const;
    void set_shown(const QString& field, const QString& value);

    InboxApp& m_app;
    Incident m_incident;
    std::function<void()> m_on_saved;
    QWidget* m_form = nullptr;
    QScrollArea* m_scroll = nullptr;
    QLineEdit* m_title = nullptr;
    QLineEdit* m_requesterName = nullptr;
    QLineEdit* m_requesterEmail = nullptr;
    QLineEdit* m_requesterDept = nullptr;
    QComboBox* m_source = nullptr;
    QComboBox* m_category = nullptr;
    QComboBox* m_priority = nullptr;
    QLineEdit* m_due = nullptr;
    QPlainTextEdit* m_note = nullptr;
    std::map<QString, QLabel*> m_latestHints;
    FieldMap m_opened; // the row's values the edit starts from
    FieldMap m_shown;  // what the widgets showed for them
    bool m_saving = false;
};

namespace detail {
/// A due date as typed: empty, or a real calendar date written YYYY-MM-DD.
bool is_valid_due_date(const QString& text);
} // namespace detail

} // namespace tessary::ui
