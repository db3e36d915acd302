#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QPlainTextEdit;

namespace tessary::ui {

struct StatusChangeOptions
{
    QString old_label;
    QString new_label;
    std::function<void(const QString& comment)> on_confirm;
    std::function<void()> on_cancel;
};

/// Confirms a status change with an optional comment. Window-modal and non-blocking (open it
/// with open()); exactly one of the two callbacks runs.
class StatusChangeDialog : public QDialog
{
    Q_OBJECT
public:
    StatusChangeDialog(QWidget* parent, StatusChangeOptions options);

    QPlainTextEdit* comment_edit() const { return m_comment; }

    void accept() override;
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    StatusChangeOptions m_options;
    QPlainTextEdit* m_comment = nullptr;
    bool m_cancelled = true;
    bool m_done = false;
};

} // namespace tessary::ui
