/*
 * Builds a modal dialog with a prompt, a non-editable combo box of the options, an optional
 * comment area and Cancel/OK buttons. ask creates it on the stack and runs exec, then returns the
 * stored result only when the dialog was accepted. accept copies the chosen index and the trimmed
 * comment into m_result before closing, so result_value stays empty until that happens. The
 * comment area and m_comment exist only when comment_label is non-empty; otherwise m_comment stays
 * null and a stretch fills the space.
 */
#include "tessary/ui/widgets/choice_dialog.h"

#include "tessary/ui/widgets/dialog_parts.h"
#include "tessary/ui/widgets/shared_widgets.h"
#include "tessary/ui/widgets/theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tessary::ui {

ChoiceDialog::ChoiceDialog(QWidget* parent, const ChoiceDialogOptions& options)
    : QDialog(parent), m_options(options.options)
{
    using namespace theme;
    setObjectName(QStringLiteral("choiceDialog"));
    setWindowTitle(options.title);
    setModal(true);
    set_background(this, QString::fromLatin1(CLR_BG));
    const bool withComment = !options.comment_label.isEmpty();
    // The start height is larger only when the comment area takes room.
    resize(520, withComment ? 360 : 240);
    setMinimumSize(440, 220);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(PAD_WIN, PAD_WIN - 6, PAD_WIN, 14);
    column->setSpacing(8);

    auto* prompt = new QLabel(options.prompt, this);
    prompt->setObjectName(QStringLiteral("promptLabel"));
    prompt->setFont(FONT_BODY);
    prompt->setWordWrap(true);
    prompt->setMaximumWidth(480);
    prompt->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(prompt);

    m_combo = new QComboBox(this);
    m_combo->setObjectName(QStringLiteral("choiceComboBox"));
    m_combo->setEditable(false);
    m_combo->addItems(m_options);
    m_combo->setAccessibleName(options.title);
    // The initial index is clamped into the list: with 3 options, 7 selects index 2 and -1 selects
    // index 0. An empty list leaves no selection (-1).
    if (!m_options.isEmpty())
        m_combo->setCurrentIndex(std::clamp(options.initial_index, 0, static_cast<int>(m_options.size()) - 1));
    else
        m_combo->setCurrentIndex(-1);
    prompt->setBuddy(m_combo);
    column->addWidget(m_combo);

    if (withComment) {
        auto* label = new QLabel(options.comment_label, this);
        label->setFont(FONT_BODY);
        column->addWidget(label);
        m_comment = new QPlainTextEdit(this);
        m_comment->setObjectName(QStringLiteral("commentTextEdit"));
        m_comment->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        m_comment->setTabChangesFocus(true);
        set_text_lines(m_comment, 4);
        bind_entry_clipboard(m_comment);
        label->setBuddy(m_comment);
        column->addWidget(m_comment, 1);
    } else {
        // Without a comment area, this stretch keeps the footer at the bottom of the window.
        column->addStretch(1);
    }

    column->addWidget(make_hline(this, QString::fromLatin1(CLR_BORDER)));
    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* cancel = make_secondary_button(this, {.text = QStringLiteral("キャンセル"), .command = [this] { reject(); }, .width = 12});
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto* ok = make_primary_button(this, {.text = options.accept_text.isEmpty() ? QStringLiteral("決定") : options.accept_text, .command = [this] { accept(); }, .width = 12});
    ok->setObjectName(QStringLiteral("okButton"));
    // Being the default button, OK is what Enter triggers.
    ok->setDefault(true);
    footer->addWidget(cancel);
    footer->addSpacing(8);
    footer->addWidget(ok);
    column->addLayout(footer);
    m_combo->setFocus();
}

void ChoiceDialog::accept()
{
    // The index comes from looking up the current text, so duplicate option texts resolve to their
    // first occurrence. A text that is not found (-1), as with an empty list, gives index 0.
    const int found = m_options.indexOf(m_combo->currentText());
    m_result = ChoiceResult{.index = std::max(found, 0),
                            .comment = m_comment ? m_comment->toPlainText().trimmed() : QString()};
    QDialog::accept();
}

std::optional<ChoiceResult> ChoiceDialog::ask(QWidget* parent, const ChoiceDialogOptions& options)
{
    ChoiceDialog dialog(parent, options);
    // Any outcome other than Accepted gives no result, including closing the window.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.result_value();
}

} // namespace tessary::ui
