/*
 * Builds a window-modal confirmation showing the old and new status labels and a comment field,
 * then funnels closing through the accept and reject overrides. A shared m_done flag lets only the
 * first of those calls act, so on_confirm runs at most once with the trimmed comment, and
 * on_cancel only when the dialog closes without having been accepted. An exception from either
 * callback is logged and the dialog still closes. Ctrl+Enter in the comment is caught by an event
 * filter and treated as apply.
 */
#include "tessary/ui/incident/status_change_dialog.h"

#include "tessary/core/logging.h"
#include "tessary/core/strings.h"
#include "tessary/ui/widgets/dialog_parts.h"
#include "tessary/ui/widgets/form_guard.h"
#include "tessary/ui/widgets/shared_widgets.h"
#include "tessary/ui/widgets/theme.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessary::ui {

namespace {
Q_LOGGING_CATEGORY(lcStatusChange, "tessary.ui.status_change_dialog")
} // namespace

StatusChangeDialog::StatusChangeDialog(QWidget* parent, StatusChangeOptions options)
    : QDialog(parent), m_options(std::move(options))
{
    using namespace theme;
    setObjectName(QStringLiteral("statusChangeDialog"));
    setWindowTitle(S::STATUS_CHANGE_DIALOG_TITLE);
    setWindowModality(Qt::WindowModal);
    // The dialog deletes itself once closed, so a caller must not keep its pointer past that
    // point.
    setAttribute(Qt::WA_DeleteOnClose);
    set_background(this, QString::fromLatin1(CLR_BG));
    resize(560, 440);
    setMinimumSize(520, 380);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(PAD_WIN, PAD_WIN, PAD_WIN, PAD_WIN);
    column->setSpacing(10);

    auto* heading = new QLabel(S::STATUS_CHANGE_DIALOG_TITLE, this);
    heading->setFont(FONT_H2);
    column->addWidget(heading);

    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("statusCard"));
    card->setStyleSheet(QStringLiteral("#statusCard { background: %1; border: 1px solid %2; }")
                            .arg(QLatin1String(CLR_CARD), QLatin1String(CLR_BORDER)));
    auto* grid = new QGridLayout(card);
    grid->setContentsMargins(PAD_CARD, 12, PAD_CARD, 12);
    grid->setHorizontalSpacing(12);
    // Puts a muted key in column 0 and the value in column 1; the object name lets the value label
    // be found with findChild.
    const auto addRow = [&](int row, const QString& key, const QString& value, const char* name) {
        grid->addWidget(make_muted_label(card, key, 8), row, 0);
        auto* v = new QLabel(value, card);
        v->setObjectName(QLatin1String(name));
        v->setFont(FONT_BODY);
        grid->addWidget(v, row, 1);
    };
    addRow(0, S::STATUS_CHANGE_LABEL_FROM, m_options.old_label, "oldStatusLabel");
    addRow(1, S::STATUS_CHANGE_LABEL_TO, m_options.new_label, "newStatusLabel");
    grid->setColumnStretch(1, 1);
    column->addWidget(card);

    auto* commentLabel = new QLabel(S::STATUS_CHANGE_LABEL_COMMENT, this);
    commentLabel->setFont(FONT_BODY);
    column->addWidget(commentLabel);
    m_comment = new QPlainTextEdit(this);
    m_comment->setObjectName(QStringLiteral("commentTextEdit"));
    m_comment->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves on to the buttons instead of inserting a tab character.
    m_comment->setTabChangesFocus(true);
    style_text_field(m_comment);
    set_text_lines(m_comment, 4);
    bind_entry_clipboard(m_comment);
    // The filter lets eventFilter see Ctrl+Enter before the text edit turns it into a newline.
    m_comment->installEventFilter(this);
    commentLabel->setBuddy(m_comment);
    column->addWidget(m_comment, 1);

    column->addWidget(make_hline(this, QString::fromLatin1(CLR_BORDER)));
    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* cancel = make_secondary_button(this, {.text = S::STATUS_CHANGE_BTN_CANCEL, .command = [this] { reject(); }});
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto* apply = make_primary_button(this, {.text = S::STATUS_CHANGE_BTN_APPLY, .command = [this] { accept(); }});
    apply->setObjectName(QStringLiteral("applyButton"));
    footer->addWidget(cancel);
    footer->addSpacing(8);
    footer->addWidget(apply);
    column->addLayout(footer);
    set_enter_button(this, apply);

    // The keyboard starts in the comment, so the user can type at once and confirm with
    // Ctrl+Enter.
    m_comment->setFocus();
}

bool StatusChangeDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Ctrl+Enter in the comment confirms instead of starting a new line.
    if (watched == m_comment && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && key->modifiers().testFlag(Qt::ControlModifier)) {
            accept();
            // Returning true consumes the key press, so no newline reaches the comment after
            // accepting.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void StatusChangeDialog::accept()
{
    // A second call, e.g. the apply button after Ctrl+Enter already accepted, or a reject arriving
    // after accept, returns without rerunning a callback or closing again.
    if (m_done)
        return;
    m_done = true;
    m_cancelled = false;
    // Trimmed, so a comment of only spaces or line breaks reaches the callback as an empty string.
    const QString comment = m_comment->toPlainText().trimmed();
    try {
        if (m_options.on_confirm)
            m_options.on_confirm(comment);
    } catch (const std::exception& e) {
        // Only std::exception is caught here; after logging, the base accept below still closes
        // the dialog.
        logging::error(lcStatusChange(), QStringLiteral("on_confirm callback 失敗"), e);
    }
    QDialog::accept();
}

void StatusChangeDialog::reject()
{
    if (m_done)
        return;
    m_done = true;
    // m_cancelled is still true whenever accept has not run, so Cancel, Esc and the window's close
    // button all lead to on_cancel.
    if (m_cancelled && m_options.on_cancel) {
        try {
            m_options.on_cancel();
        } catch (const std::exception& e) {
            logging::error(lcStatusChange(), QStringLiteral("on_cancel callback 失敗"), e);
        }
    }
    QDialog::reject();
}

} // namespace tessary::ui
