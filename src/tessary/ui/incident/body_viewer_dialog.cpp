/*
 * Shows an incident's request body in a window-modal dialog that deletes itself on close. The body
 * sits in a read-only, wrapping text area, with an optional incident-number line, a copy-all
 * button and a close button. The constructor builds the layout and wires the text area's context
 * menu to show_context_menu and the copy button to copy_all. copy_all always copies m_body, the
 * stored body, and not the displayed text. It checks the result by reading the clipboard back, and
 * only then reports success in the main window's status bar and in a label beside the button.
 */
#include "tessary/ui/incident/body_viewer_dialog.h"

#include "tessary/core/logging.h"
#include "tessary/core/strings.h"
#include "tessary/ui/widgets/dialog_parts.h"
#include "tessary/ui/widgets/form_guard.h"
#include "tessary/ui/widgets/prompter.h"
#include "tessary/ui/widgets/shared_widgets.h"
#include "tessary/ui/widgets/theme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessary::ui {

namespace {
Q_LOGGING_CATEGORY(lcBodyViewer, "tessary.ui.body_viewer_dialog")
} // namespace

BodyViewerDialog::BodyViewerDialog(QWidget* parent, Prompter& prompter, const QString& body,
                                   const QString& incident_no)
    : QDialog(parent), m_prompter(prompter), m_body(body)
{
    using namespace theme;
    setObjectName(QStringLiteral("bodyViewerDialog"));
    setWindowTitle(S::BODY_VIEWER_TITLE);
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose);
    set_background(this, QString::fromLatin1(CLR_BG));
    resize(size_from_screen(parent, {0.45, 560, 760, 0.60, 420, 720, {640, 520}}));
    setMinimumSize(minimum_in_screen(parent, {480, 360}));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(PAD_WIN, PAD_WIN, PAD_WIN, PAD_WIN);
    column->setSpacing(8);

    auto* heading = new QLabel(S::BODY_VIEWER_TITLE, this);
    heading->setFont(FONT_H2);
    column->addWidget(heading);
    if (!incident_no.isEmpty()) {
        auto* number = make_muted_label(this, QStringLiteral("受付番号：") + incident_no);
        number->setObjectName(QStringLiteral("incidentNoLabel"));
        column->addWidget(number);
    }

    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("bodyTextEdit"));
    m_text->setAccessibleName(S::BODY_VIEWER_TITLE);
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    style_text_field(m_text);
    // An empty body shows the placeholder, but m_body keeps the real empty text, so copy_all never
    // puts the placeholder on the clipboard.
    m_text->setPlainText(body.isEmpty() ? S::DETAIL_BODY_EMPTY : body);
    // A custom menu replaces the default one, so only copy and select-all are offered;
    // show_context_menu builds it on each request.
    m_text->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_text, &QWidget::customContextMenuRequested, this, &BodyViewerDialog::show_context_menu);
    column->addWidget(m_text, 1);

    auto* footer = new QHBoxLayout;
    auto* copy = make_secondary_button(this, {.text = S::BODY_VIEWER_BTN_COPY, .command = [this] { copy_all(); }});
    copy->setObjectName(QStringLiteral("copyAllButton"));
    footer->addWidget(copy);
    // Starts empty and is filled only after a copy has been verified; nothing clears it
    // afterwards.
    m_copiedLabel = make_muted_label(this, QString());
    m_copiedLabel->setObjectName(QStringLiteral("copiedLabel"));
    footer->addWidget(m_copiedLabel);
    footer->addStretch(1);
    auto* close = make_primary_button(this, {.text = S::BODY_VIEWER_BTN_CLOSE, .command = [this] { reject(); }});
    close->setObjectName(QStringLiteral("closeButton"));
    footer->addWidget(close);
    column->addLayout(footer);
    // Enter closes: as the first button, コピー would otherwise become the default and replace
    // the clipboard whenever Enter is pressed in the text.
    set_enter_button(this, close);
    // Close starts with focus, so the first keystroke cannot trigger the copy button.
    close->setFocus();
}

void BodyViewerDialog::show_context_menu(const QPoint& pos)
{
    // The menu lives on the stack: exec blocks until an action is chosen or the menu is dismissed,
    // and the menu is destroyed on return.
    QMenu menu(m_text);
    QAction* copy = menu.addAction(QStringLiteral("コピー"), m_text, &QPlainTextEdit::copy);
    // Copy is enabled only while text is selected.
    copy->setEnabled(m_text->textCursor().hasSelection());
    menu.addAction(QStringLiteral("すべて選択"), m_text, &QPlainTextEdit::selectAll);
    // For a scroll-area widget such as QPlainTextEdit, the requested position is in viewport
    // coordinates, so it is mapped from the viewport to place the menu at the cursor.
    menu.exec(m_text->viewport()->mapToGlobal(pos));
}

void BodyViewerDialog::copy_all()
{
    // There may be no clipboard (for example, no GUI application), so a null result is logged and
    // nothing is reported to the user.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        logging::error(lcBodyViewer(), QStringLiteral("clipboard copy failed"));
        return;
    }
    clipboard->clear();
    clipboard->setText(m_body);
    // The text is read back after setting it; a mismatch counts as a failure, is logged, and shows
    // no confirmation.
    if (clipboard->text() != m_body) {
        logging::error(lcBodyViewer(), QStringLiteral("clipboard copy failed"));
        return;
    }
    // A note in the main window's status bar, not a box to close.
    if (auto* main = qobject_cast<QMainWindow*>(parentWidget() ? parentWidget()->window() : nullptr))
        main->statusBar()->showMessage(S::BODY_VIEWER_COPIED, 4000);
    // Guarded because the label pointer is only set at the end of construction.
    if (m_copiedLabel)
        m_copiedLabel->setText(S::BODY_VIEWER_COPIED);
}

} // namespace tessary::ui
