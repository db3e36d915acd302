#pragma once

#include "tessary/core/models.h"
#include "tessary/ui/widgets/form_guard.h"

#include <QDialog>

#include <functional>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;

namespace tessary::ui {

class InboxApp;

/// Corrects an incident's registration data after the fact. Window-modal and non-blocking
/// (open it with open()); calls on_saved after a save that changed something, then closes.
class EditIncidentDialog : public QDialog
{
    Q_OBJECT
public:
    EditIncidentDialog(InboxApp& app, const Incident& incident, std::function<void()> on_saved = {});

    /// Validates and saves; the dialog stays open unless something changed.
    void save();

    void reject() override;

private:
    QLineEdit* add_line(const QString& label, const QString& value, const char* name);
    QComboBox* add_combo(const QString& label, const char* name);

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
    DiscardGuard m_guard;
    bool m_saving = false;
};

namespace detail {
/// A due date as typed: empty, or a real calendar date written YYYY-MM-DD.
bool is_valid_due_date(const QString& text);
} // namespace detail

} // namespace tessary::ui
