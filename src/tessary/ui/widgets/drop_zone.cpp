/*
 * Builds a framed drop area: an outer frame in the border colour with a one-pixel margin around an
 * inner card, which holds an optional title, a hint and an optional choose button. Three inputs
 * lead to the same place: drops registered on the outer and inner frames, left clicks on the
 * frames and labels, and the button. Each of these ends in deliver, which calls on_files and logs
 * any exception it throws. set_slim folds the area into one elided line, which is recomputed
 * whenever the hint resizes. set_highlight repaints the card while a drag hovers over it.
 */
#include "tessary/ui/widgets/drop_zone.h"

#include "tessary/core/logging.h"
#include "tessary/ui/widgets/dnd_support.h"
#include "tessary/ui/widgets/prompter.h"
#include "tessary/ui/widgets/shared_widgets.h"
#include "tessary/ui/widgets/theme.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tessary::ui {

namespace {
Q_LOGGING_CATEGORY(lcDropZone, "tessary.ui.drop_zone")

/// Gives a widget and everything below it one background, except push buttons, which keep
/// their own colours and are not walked into.
void paint_tree(QWidget* widget, const QString& colour)
{
    // The walk recurses into every child widget, but it neither repaints nor enters push buttons.
    for (QObject* child : widget->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (!w || qobject_cast<QPushButton*>(w))
            continue;
        set_background(w, colour);
        paint_tree(w, colour);
    }
}
} // namespace

DropZone::DropZone(QWidget* parent, Prompter& prompter, DropZoneOptions options)
    : QFrame(parent), m_prompter(prompter), m_options(std::move(options))
{
    setObjectName(QStringLiteral("dropZone"));
    set_background(this, QString::fromLatin1(theme::CLR_BG));
    auto* zoneLayout = new QVBoxLayout(this);
    zoneLayout->setContentsMargins(0, 0, 0, 0);

    m_outer = new QFrame(this);
    m_outer->setObjectName(QStringLiteral("dropZoneOuter"));
    m_outer->setCursor(Qt::PointingHandCursor);
    // The outer frame is painted in the border colour, and the inner card covers all of it except
    // a one-pixel ring, which shows as the border.
    set_background(m_outer, QString::fromLatin1(theme::CLR_BORDER));
    zoneLayout->addWidget(m_outer);
    auto* outerLayout = new QVBoxLayout(m_outer);
    outerLayout->setContentsMargins(1, 1, 1, 1);

    m_inner = new QFrame(m_outer);
    m_inner->setObjectName(QStringLiteral("dropZoneInner"));
    m_inner->setFixedHeight(m_options.height);
    set_background(m_inner, QString::fromLatin1(theme::CLR_CARD));
    outerLayout->addWidget(m_inner);
    auto* row = new QHBoxLayout(m_inner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_column = new QWidget(m_inner);
    set_background(m_column, QString::fromLatin1(theme::CLR_CARD));
    auto* col = new QVBoxLayout(m_column);
    col->setContentsMargins(14, 10, 14, 10);
    col->setSpacing(0);
    if (!m_options.title.isEmpty()) {
        m_title = new QLabel(m_options.title, m_column);
        m_title->setObjectName(QStringLiteral("dropZoneTitle"));
        m_title->setFont(theme::FONT_SEC_TITLE);
        m_title->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(theme::CLR_TEXT)));
        col->addWidget(m_title);
        col->addSpacing(2);
    }
    QString hint = m_options.hint;
    // When drag and drop is off, the hint gains a second line, worded for the button if it is
    // shown or for a click otherwise.
    if (!is_dnd_available())
        hint += m_options.show_button
            ? QStringLiteral("\n（D&D ライブラリ未導入のため、右の『ファイルを選択』ボタンを利用してください）")
            : QStringLiteral("\n（D&D ライブラリ未導入。クリックでファイル選択ダイアログを開きます）");
    // The full hint is kept so it can be restored after slim mode and used as the slim tooltip.
    m_hintText = hint;
    m_hint = new QLabel(hint, m_column);
    m_hint->setObjectName(QStringLiteral("dropZoneHint"));
    m_hint->setFont(theme::FONT_MUTED);
    m_hint->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(theme::CLR_MUTED)));
    m_hint->setWordWrap(true);
    m_hint->setMaximumWidth(820);
    m_hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    col->addWidget(m_hint);
    col->addStretch(1);
    row->addWidget(m_column, 1);

    if (m_options.show_button) {
        auto* side = new QWidget(m_inner);
        set_background(side, QString::fromLatin1(theme::CLR_CARD));
        auto* sideLayout = new QVBoxLayout(side);
        sideLayout->setContentsMargins(8, 10, 14, 10);
        m_button = make_secondary_button(side, {.text = m_options.button_text, .command = [this] { choose_files(); }});
        m_button->setObjectName(QStringLiteral("chooseFilesButton"));
        sideLayout->addWidget(m_button, 0, Qt::AlignVCenter);
        row->addWidget(side, 0);
    }

    // Clicks are caught on the frames and labels only; the button is not filtered, so it keeps its
    // own click. A null title is skipped.
    for (QWidget* w : {static_cast<QWidget*>(m_outer), static_cast<QWidget*>(m_inner), m_column,
                       static_cast<QWidget*>(m_title), static_cast<QWidget*>(m_hint)})
        if (w)
            w->installEventFilter(this);

    // Both frames are drop targets, so a drop on the one-pixel border is taken as well.
    for (QWidget* target : {static_cast<QWidget*>(m_outer), static_cast<QWidget*>(m_inner)})
        register_drop_target(
            target, [this](const QString& data) { handle_drop(data); }, [this] { set_highlight(true); },
            [this] { set_highlight(false); });
}

void DropZone::set_slim(bool slim)
{
    if (slim == m_slim)
        return;
    m_slim = slim;
    // In slim mode the height is the button's height plus 4, but never below 30: a 24 px button
    // gives 30 and a 32 px button gives 36.
    m_inner->setFixedHeight(slim ? std::max(30, (m_button ? m_button->sizeHint().height() : 0) + 4) : m_options.height);
    if (m_title)
        m_title->setVisible(!slim);
    m_hint->setWordWrap(!slim);
    // A slim line gives way to a narrow window: its text elides (see eventFilter) instead of
    // holding the window wide.
    m_hint->setSizePolicy(slim ? QSizePolicy::Ignored : QSizePolicy::Preferred,
                          slim ? QSizePolicy::Expanding : QSizePolicy::Preferred);
    m_hint->setToolTip(slim ? m_hintText : QString());
    m_inner->setToolTip(slim ? m_hintText : QString());
    m_column->layout()->setContentsMargins(14, slim ? 2 : 10, 14, slim ? 2 : 10);
    if (m_button)
        m_button->parentWidget()->layout()->setContentsMargins(8, slim ? 2 : 10, slim ? 4 : 14, slim ? 2 : 10);
    if (slim)
        m_hint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    else
        m_hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    update_slim_text();
}

void DropZone::update_slim_text()
{
    if (!m_slim) {
        m_hint->setText(m_hintText);
        return;
    }
    // The slim line shows the title, or the first line of the hint when there is no title.
    const QString line = m_options.title.isEmpty() ? m_hintText.section(QLatin1Char('\n'), 0, 0) : m_options.title;
    // Eliding uses the label's current width, which can be 0 before layout; the resize handling in
    // eventFilter redoes it.
    m_hint->setText(m_hint->fontMetrics().elidedText(line, Qt::ElideRight, std::max(0, m_hint->width())));
}

bool DropZone::eventFilter(QObject* watched, QEvent* event)
{
    // Hint resizes matter only in slim mode, where the elided text depends on the width.
    if (watched == m_hint && event->type() == QEvent::Resize && m_slim)
        update_slim_text();
    // A left press on any filtered widget opens the chooser and consumes the event.
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        choose_files();
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void DropZone::set_highlight(bool on)
{
    m_highlighted = on;
    const QString border = QString::fromLatin1(on ? theme::CLR_BORDER_HOV : theme::CLR_BORDER);
    const QString card = QString::fromLatin1(on ? theme::CLR_CARD_HOV : theme::CLR_CARD);
    set_background(m_outer, border);
    set_background(m_inner, card);
    // The labels below the card get the same colour, so they do not show the old card colour
    // during a drag.
    paint_tree(m_inner, card);
}

void DropZone::handle_drop(const QString& data)
{
    QStringList paths;
    // A parser exception is logged and leaves paths empty, so nothing is delivered, but the
    // highlight is still cleared.
    try {
        paths = split_drop_data(m_inner, data);
    } catch (const std::exception& e) {
        logging::error(lcDropZone(), QStringLiteral("drop data の解析に失敗 data=%1").arg(data), e);
    }
    // A drop ends the drag, so the highlight set on drag enter is removed here.
    set_highlight(false);
    if (!paths.isEmpty())
        deliver(paths);
}

void DropZone::choose_files()
{
    const QStringList files = m_prompter.open_files(this, QStringLiteral("ファイルを選択"), QString(), QString());
    // A cancelled dialog returns no files and delivers nothing.
    if (!files.isEmpty())
        deliver(files);
}

void DropZone::deliver(const QStringList& paths)
{
    // Without an owner callback, drops and choices are discarded.
    if (!m_options.on_files)
        return;
    try {
        m_options.on_files(paths);
    } catch (const std::exception& e) {
        logging::error(lcDropZone(), QStringLiteral("on_files コールバック失敗"), e);
    }
}

} // namespace tessary::ui
