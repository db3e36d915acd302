#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace tessary::ui {

class Prompter;

/// Full path of the terms-of-use text that ships beside the executable.
QString terms_file_path();

/// The consent window shown before any main window exists: the summary of the terms, a check
/// box, and "同意せず終了" / "同意して利用開始". Accepting records the consent file.
class EulaConsentDialog : public QDialog
{
    Q_OBJECT
public:
    explicit EulaConsentDialog(Prompter& prompter, QWidget* parent = nullptr);

    /// Shows the dialog and waits until it closes. True only when the user accepted and the
    /// consent was saved.
    bool prompt(const QString& product_label = QStringLiteral("Quorin Inbox"));

    /// Puts the product label into the title, the sub-line and the body (prompt does this).
    void set_product_label(const QString& product_label);
    bool accepted_and_saved() const { return m_result; }

    /// The five paragraphs of the body, separated by empty lines.
    static QString body_text(const QString& product_label);

protected:
    void reject() override;

private:
    void on_accept_clicked();
    void place_on_screen();
    void show_save_error(const QString& text);

    Prompter& m_prompter;
    bool m_result = false;
    QLabel* m_subLine = nullptr;
    QPlainTextEdit* m_body = nullptr;
    QCheckBox* m_agree = nullptr;
    QPushButton* m_accept = nullptr;
    QPushButton* m_decline = nullptr;
};

/// The terms-of-use gate of start-up: true when the current terms are accepted (asking with
/// the dialog when they are not), false when the user declined or the dialog failed.
bool check_eula_or_block_startup(Prompter& prompter);

} // namespace tessary::ui
