#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;

namespace tessary::ui {

class Prompter;

/// Shows an incident's full request body read-only, with copy-all. Window-modal and
/// non-blocking (open it with open()).
class BodyViewerDialog : public QDialog
{
    Q_OBJECT
public:
    BodyViewerDialog(QWidget* parent, Prompter& prompter, const QString& body, const QString& incident_no = {});

    QPlainTextEdit* text_edit() const { return m_text; }
    /// Puts the whole body (never the placeholder) on the clipboard and says so.
    void copy_all();

private:
    void show_context_menu(const QPoint& pos);

    Prompter& m_prompter;
    QString m_body;
    QPlainTextEdit* m_text = nullptr;
    QLabel* m_copiedLabel = nullptr; // beside the button, for when the dialog hides the status bar
};

} // namespace tessary::ui
