#pragma once

#include "tessary/core/models.h"
#include "tessary/ui/widgets/dialog_parts.h"
#include "tessary/ui/widgets/form_guard.h"

#include <QDateTime>
#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QVBoxLayout;

namespace tessary {
class MailParseResult;
}

namespace tessary::ui {

class InboxApp;

struct NewIncidentOptions
{
    QStringList drop_files;
    QString prefilled_title;
    /// The parsed mail; the dialog removes its temporary folder on every way out.
    std::shared_ptr<MailParseResult> mail_result;
};

/// The window in which a new incident is registered: typed in, from dropped documents or from a
/// parsed mail. Window-modal; opened with open() and reporting through on_created.
class NewIncidentDialog : public QDialog
{
    Q_OBJECT
public:
    NewIncidentDialog(InboxApp& app, std::function<void(qint64)> on_created = {}, NewIncidentOptions options = {});
    ~NewIncidentDialog() override;

    /// Validates, creates the incident, stores its files, then closes. Stays open on a refusal.
    void submit();
    /// Removes the mail's temporary folder and closes without storing anything; a changed form
    /// asks first. False when the user keeps the form.
    bool cancel();

    std::optional<qint64> created_id() const { return m_createdId; }
    const MailParseResult* mail_result() const { return m_options.mail_result.get(); }
    const QStringList& drop_files() const { return m_options.drop_files; }
    /// The incidents that already hold this mail or one of these files (shown in the banner).
    const std::vector<Incident>& duplicates() const { return m_duplicates; }

    void reject() override;

    /// The share of the screen the dialog opens at: a fixed width and most of the height.
    static constexpr ScreenShare SCREEN_SHARE{0.0, 760, 760, 0.82, 560, 880, {700, 720}};

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    void size_to_screen();
    void add_duplicate_banner(QVBoxLayout* form);
    void add_mail_banner(QVBoxLayout* form);
    void add_files_section(QVBoxLayout* form);
    void apply_mail_prefill();
    void find_duplicates();
    /// Stores the listed files; answers the number stored and the failure lines.
    std::pair<int, QStringList> store_files(qint64 incident_id);
    void release_mail();

    InboxApp& m_app;
    std::function<void(qint64)> m_onCreated;
    NewIncidentOptions m_options;
    std::optional<qint64> m_createdId;
    std::vector<Incident> m_duplicates;
    bool m_finished = false;

    QString m_initialTitle;
    QString m_initialRequesterName;
    QString m_initialRequesterEmail;
    QString m_initialSource;
    QString m_mailBody;

    QLineEdit* m_title = nullptr;
    QLineEdit* m_requesterName = nullptr;
    QLineEdit* m_requesterEmail = nullptr;
    QLineEdit* m_requesterDept = nullptr;
    QComboBox* m_source = nullptr;
    QComboBox* m_category = nullptr;
    QComboBox* m_priority = nullptr;
    QLineEdit* m_due = nullptr;
    QComboBox* m_assigned = nullptr;
    QPlainTextEdit* m_body = nullptr;
    QPlainTextEdit* m_note = nullptr;
    DiscardGuard m_guard;
};

namespace detail {
/// The title proposed for dropped files: empty for none, the name without its extension for
/// one, "ファイル受付 YYYY/MM/DD HH:MM" for several.
QString default_title_for_files(const QStringList& files, const QDateTime& now);
/// A valid calendar date written YYYY-MM-DD.
bool is_due_date(const QString& text);
/// The (code, label) options of the assignee list: the candidates, or the user alone when
/// there are none; the user is put in front when missing.
QStringList assignee_options(const QStringList& candidates, const QString& current_user);
} // namespace detail

} // namespace tessary::ui
