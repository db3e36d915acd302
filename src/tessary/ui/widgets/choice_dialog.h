#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <optional>

class QComboBox;
class QPlainTextEdit;

namespace tessary::ui {

struct ChoiceDialogOptions
{
    QString title;
    QString prompt;
    QStringList options;
    int initial_index = 0;
    QString comment_label; // no comment area when empty
    QString accept_text;   // what the confirming button does ("区分を設定"); "決定" when empty
};

struct ChoiceResult
{
    int index = 0;
    QString comment; // trimmed; empty without a comment area
};

/// A small modal window that asks for one of a few options and an optional comment, and
/// blocks its caller until it is closed.
class ChoiceDialog : public QDialog
{
    Q_OBJECT
public:
    ChoiceDialog(QWidget* parent, const ChoiceDialogOptions& options);

    /// Opens the dialog and waits; none when it was cancelled.
    static std::optional<ChoiceResult> ask(QWidget* parent, const ChoiceDialogOptions& options);

    std::optional<ChoiceResult> result_value() const { return m_result; }
    QComboBox* combo() const { return m_combo; }
    QPlainTextEdit* comment_edit() const { return m_comment; }

    void accept() override;

private:
    QStringList m_options;
    QComboBox* m_combo = nullptr;
    QPlainTextEdit* m_comment = nullptr;
    std::optional<ChoiceResult> m_result;
};

} // namespace tessary::ui
