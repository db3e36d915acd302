/*
 * Tests for the shared theme tables, fonts and widget builders: the app header, summary cards, the
 * three button kinds, `background_of` and the clipboard bindings for text fields. Colours are
 * checked in two ways. Configured backgrounds are read back through `background_of` on parts found
 * by object name, and button colours are read from grabbed pixels. Hover tests move the real
 * pointer with `QCursor::setPos` and send plain enter and leave events, because the looks depend
 * on where the pointer actually is. Context menus are inspected through a zero-delay timer that
 * runs once the popup is open.
 */
#include "tessary/core/strings.h"
#include "tessary/ui/widgets/shared_widgets.h"
#include "tessary/ui/widgets/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace tessary;
using namespace tessary::ui;

namespace {

/// Parks the pointer far away from every test window.
void pointer_away()
{
    // The point is meant to lie outside every test window, so no widget starts out hovered and no
    // hover look carries over between tests.
    QCursor::setPos(5000, 5000);
}

void pointer_onto(QWidget* widget)
{
    // Centre of the widget in global coordinates; for a 400×200 widget that is local (200, 100)
    // mapped to the screen.
    QCursor::setPos(widget->mapToGlobal(QPoint(widget->width() / 2, widget->height() / 2)));
}

void send(QWidget* widget, QEvent::Type type)
{
    // Sent synchronously, so the new look can be checked on the very next line.
    QEvent event(type);
    QApplication::sendEvent(widget, &event);
}

QString bg(const QWidget* parent, const char* name)
{
    // Finds the first descendant with that object name and reads its configured background.
    return background_of(parent->findChild<QWidget*>(QString::fromLatin1(name)));
}

QColor pixel(QWidget* widget, QPoint at)
{
    // The grab has device pixels, so the logical point is scaled first; at ratio 2, (3, 3) reads
    // pixel (6, 6).
    return widget->grab().toImage().pixelColor(at * widget->devicePixelRatioF());
}

/// Runs `inspect` on the popup menu once it is open, then closes it.
void when_menu_opens(const std::function<void(QMenu*)>& inspect)
{
    // Queued before the call that opens the menu. It can only fire once the menu's own event loop
    // is running, which is when the popup is active.
    QTimer::singleShot(0, [inspect] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        inspect(menu);
        // The menu can be null if no popup opened. An `ASSERT` inside `inspect` only leaves that
        // lambda, so this check is still needed.
        if (menu)
            menu->close();
    });
}

} // namespace

TEST(Theme, EveryStatusAndWaitingCodeHasATone)
{
    // Every status and waiting code must have both a background and a text colour; a missing entry
    // is reported with its code.
    for (const QString& code : IncidentStatus::ALL) {
        EXPECT_TRUE(theme::STATUS_BG.contains(code)) << code.toStdString();
        EXPECT_TRUE(theme::STATUS_FG.contains(code)) << code.toStdString();
    }
    for (const QString& code : WaitingOn::ALL) {
        EXPECT_TRUE(theme::WAITING_BG.contains(code)) << code.toStdString();
        EXPECT_TRUE(theme::WAITING_FG.contains(code)) << code.toStdString();
    }
    EXPECT_EQ(theme::STATUS_BG.value(IncidentStatus::NEW), QLatin1String("#f1e5e5"));
    EXPECT_EQ(theme::WAITING_FG.value(WaitingOn::REQUESTER), QLatin1String("#3d5a48"));
    // Codes outside the known set have no colour entry.
    EXPECT_FALSE(theme::STATUS_BG.contains(QStringLiteral("mystery")));
}

TEST(Theme, FontsUseTheUiFamilyWithJapaneseFallbacks)
{
    const QFont count = theme::FONT_COUNT;
    EXPECT_EQ(count.pointSize(), 24);
    EXPECT_TRUE(count.bold());
    const QFont muted = theme::FONT_MUTED;
    EXPECT_EQ(muted.pointSize(), 10);
    EXPECT_FALSE(muted.bold());
    // The UI family (or the application default) comes first, Japanese fallbacks after it.
    ASSERT_GE(count.families().size(), 2);
    // When no UI family is configured, the application's default family takes first place.
    if (!theme::font_family().isEmpty())
        EXPECT_EQ(count.families().first(), theme::font_family());
    else
        EXPECT_EQ(count.families().first(), QApplication::font().family());
}

TEST(AppHeader, ShowsBrandSubtitleVersionAndOptionalUser)
{
    QWidget screen;
    // The screen already has a layout holding content, so the header must be inserted at index 0
    // rather than appended.
    auto* column = new QVBoxLayout(&screen);
    column->setContentsMargins(0, 0, 0, 0);
    auto* content = new QLabel(QStringLiteral("content"), &screen);
    column->addWidget(content);

    QFrame* header = build_app_header(&screen);
    EXPECT_EQ(column->indexOf(header), 0) << "the header goes above what the screen already holds";
    // Equal minimum and maximum fix the header at `HDR_HEIGHT`.
    EXPECT_EQ(header->minimumHeight(), theme::HDR_HEIGHT);
    EXPECT_EQ(header->maximumHeight(), theme::HDR_HEIGHT);
    EXPECT_EQ(background_of(header), QLatin1String(theme::CLR_HDR_BG));
    EXPECT_EQ(header->findChild<QLabel*>(QStringLiteral("appNameLabel"))->text(), QStringLiteral("Quorin Inbox"));
    EXPECT_EQ(header->findChild<QLabel*>(QStringLiteral("subtitleLabel"))->text(), S::APP_SUBTITLE);
    EXPECT_EQ(header->findChild<QLabel*>(QStringLiteral("versionLabel"))->text(), QStringLiteral("v0.1.0"));
    EXPECT_EQ(header->findChild<QLabel*>(QStringLiteral("userNameLabel")), nullptr);
    // Each label carries the header's own background, so no differently coloured patch shows
    // behind the text.
    for (auto* label : header->findChildren<QLabel*>())
        EXPECT_EQ(background_of(label), QLatin1String(theme::CLR_HDR_BG)) << label->objectName().toStdString();

    // Margins are zero, so once shown the header spans the full 900-pixel width.
    screen.resize(900, 300);
    screen.show();
    EXPECT_EQ(header->width(), 900);
    EXPECT_EQ(header->height(), theme::HDR_HEIGHT);

    QWidget other;
    QFrame* withUser = build_app_header(&other, {.subtitle = QStringLiteral("ダッシュボード"), .user_name = QStringLiteral("山田 太郎")});
    ASSERT_NE(other.layout(), nullptr) << "a parent without a layout gets one";
    EXPECT_EQ(withUser->findChild<QLabel*>(QStringLiteral("userNameLabel"))->text(), QStringLiteral("山田 太郎"));
    EXPECT_EQ(withUser->findChild<QLabel*>(QStringLiteral("subtitleLabel"))->text(), QStringLiteral("ダッシュボード"));
}

class SummaryCardTest : public ::testing::Test
{
protected:
    // Each test gets one card in a row layout, with its count bound to `m_count` and its clicks
    // counted in `m_clicks`.
    void SetUp() override
    {
        // The pointer is moved away before the card is shown, so the card starts in its resting
        // look.
        pointer_away();
        m_host.resize(400, 200);
        auto* row = new QHBoxLayout(&m_host);
        m_card = make_summary_card(&m_host, {.label = QStringLiteral("未着手"),
                                             .count_var = &m_count,
                                             .card_bg = theme::CLR_STATUS_DANGER_BG,
                                             .accent = theme::CLR_STATUS_DANGER,
                                             .width = theme::SUMMARY_CARD_W,
                                             .height = theme::SUMMARY_CARD_H,
                                             .on_click = [this] { ++m_clicks; }});
        row->addWidget(m_card.card);
        row->addStretch(1);
        m_host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_host));
        // A clickable card takes the keyboard focus; the looks below are those without it.
        m_card.card->clearFocus();
    }

    // The outer `summaryCard` frame shows the border colour around the inner parts, which share
    // one background. The stripe varies with the state, while the top bar always keeps the accent.
    void expect_look(const char* background, const char* border, const char* stripe)
    {
        EXPECT_EQ(bg(&m_host, "summaryCard"), QLatin1String(border));
        for (const char* part : {"cardInner", "cardContent", "cardCountLabel", "cardTitleLabel"})
            EXPECT_EQ(bg(&m_host, part), QLatin1String(background)) << part;
        EXPECT_EQ(bg(&m_host, "cardStripe"), QLatin1String(stripe));
        EXPECT_EQ(bg(&m_host, "cardTopBar"), QLatin1String(theme::CLR_STATUS_DANGER)) << "the top bar keeps the accent";
    }

    QWidget* part(const char* name) { return m_host.findChild<QWidget*>(QString::fromLatin1(name)); }

    QWidget m_host;
    // Shared with the card, so `set_text` here changes the label it shows.
    LiveText m_count{QStringLiteral("3")};
    SummaryCard m_card;
    int m_clicks = 0;
};

TEST_F(SummaryCardTest, StructureAndLiveCount)
{
    expect_look(theme::CLR_STATUS_DANGER_BG, theme::CLR_BORDER, theme::CLR_STATUS_DANGER_BG);
    EXPECT_EQ(part("cardInner")->size(), QSize(theme::SUMMARY_CARD_W, theme::SUMMARY_CARD_H));
    // The inner part is exactly W×H. The outer frame adds one pixel per side, so it is W+2 by H+2.
    EXPECT_EQ(m_card.card->size(), QSize(theme::SUMMARY_CARD_W + 2, theme::SUMMARY_CARD_H + 2));
    EXPECT_EQ(part("cardStripe")->width(), theme::CARD_STRIPE_W);
    EXPECT_EQ(part("cardTopBar")->height(), 2);
    EXPECT_EQ(m_card.card->cursor().shape(), Qt::PointingHandCursor);

    auto* count = m_host.findChild<QLabel*>(QStringLiteral("cardCountLabel"));
    EXPECT_EQ(count->text(), QStringLiteral("3"));
    m_count.set_text(QStringLiteral("12"));
    EXPECT_EQ(count->text(), QStringLiteral("12"));
}

TEST_F(SummaryCardTest, PointerInsideKeepsTheHoverLookUntilItLeaves)
{
    // Onto the frame, then across to the count: no flicker to the resting look in between.
    pointer_onto(m_card.card);
    send(m_card.card, QEvent::Enter);
    // A `Leave` from the frame into a child does not restore the resting look while the real
    // pointer is still inside the card.
    expect_look(theme::CLR_CARD_HOV, theme::CLR_BORDER_HOV, theme::CLR_STATUS_DANGER);
    send(m_card.card, QEvent::Leave);
    expect_look(theme::CLR_CARD_HOV, theme::CLR_BORDER_HOV, theme::CLR_STATUS_DANGER);
    send(part("cardCountLabel"), QEvent::Enter);
    send(part("cardCountLabel"), QEvent::Leave);
    expect_look(theme::CLR_CARD_HOV, theme::CLR_BORDER_HOV, theme::CLR_STATUS_DANGER);

    // Selected while the pointer rests on it: the hover look stays until the pointer leaves.
    m_card.set_active(true);
    expect_look(theme::CLR_CARD_HOV, theme::CLR_BORDER_HOV, theme::CLR_STATUS_DANGER);
    pointer_away();
    send(part("cardTitleLabel"), QEvent::Leave);
    // Selected: filled with the accent and written in white, unlike the focus, which is a ring.
    expect_look(theme::CLR_STATUS_DANGER, theme::CLR_STATUS_DANGER, theme::CLR_STATUS_DANGER);
    // When selected, the count is written in `CLR_CARD_SELECTED_FG` on the accent fill.
    EXPECT_EQ(part("cardCountLabel")->palette().color(QPalette::WindowText), QColor(QString::fromLatin1(theme::CLR_CARD_SELECTED_FG)));
    m_card.card->setFocus();
    // On a selected card the focus ring switches to `CLR_FOCUS_ON_DARK`, since `CLR_FOCUS` would
    // be drawn on the accent fill.
    EXPECT_EQ(bg(&m_host, "summaryCard"), QLatin1String(theme::CLR_FOCUS_ON_DARK)) << "a ring that shows on the fill";
    m_card.card->clearFocus();

    // Deselected with the pointer away: card_bg, the plain border and an invisible stripe at once.
    m_card.set_active(false);
    expect_look(theme::CLR_STATUS_DANGER_BG, theme::CLR_BORDER, theme::CLR_STATUS_DANGER_BG);
}

TEST_F(SummaryCardTest, KeyboardFocusShowsTheRingAndSpaceOrEnterClicks)
{
    m_card.card->setFocus();
    // On an unselected card the focus ring is `CLR_FOCUS`, and clearing focus restores the plain
    // border.
    EXPECT_EQ(bg(&m_host, "summaryCard"), QLatin1String(theme::CLR_FOCUS));
    // The accessible name is the label, the live count and "件"; it follows later count changes
    // such as "15,522".
    EXPECT_EQ(m_card.card->accessibleName(), QStringLiteral("未着手 3件"));
    // Space and Return each click once, so the count reaches 2.
    QTest::keyClick(m_card.card, Qt::Key_Space);
    QTest::keyClick(m_card.card, Qt::Key_Return);
    EXPECT_EQ(m_clicks, 2);
    m_count.set_text(QStringLiteral("15,522"));
    EXPECT_EQ(m_card.card->accessibleName(), QStringLiteral("未着手 15,522件"));
    m_card.card->clearFocus();
    EXPECT_EQ(bg(&m_host, "summaryCard"), QLatin1String(theme::CLR_BORDER));
}

TEST_F(SummaryCardTest, APressOnAnyPartClicksOnce)
{
    // A press on a child label counts once and must not be counted again by the frame.
    QTest::mouseClick(part("cardCountLabel"), Qt::LeftButton);
    EXPECT_EQ(m_clicks, 1) << "the press must not bubble up and click again";
    // (1, 50) is on the frame's own edge, outside the inner parts. A right button never clicks.
    QTest::mouseClick(m_card.card, Qt::LeftButton, {}, QPoint(1, 50));
    EXPECT_EQ(m_clicks, 2);
    QTest::mouseClick(part("cardTitleLabel"), Qt::RightButton);
    EXPECT_EQ(m_clicks, 2);
}

TEST(Buttons, KindsCaptionsWidthsAndCommands)
{
    QWidget host;
    int pressed = 0;
    // Primary buttons are bold at 11 pt and secondary ones use 10 pt. The ghost's command adds 10
    // and the primary's adds 1, so the two clicks give 11.
    QPushButton* primary = make_primary_button(&host, {.text = QStringLiteral("登録する"), .command = [&] { ++pressed; }});
    QPushButton* wide = make_secondary_button(&host, {.text = QStringLiteral("閉じる"), .width = 12});
    QPushButton* narrow = make_secondary_button(&host, {.text = QStringLiteral("閉じる")});
    QPushButton* ghost = make_ghost_button(&host, QStringLiteral("← 一覧へ戻る"), [&] { pressed += 10; });

    for (QPushButton* b : {primary, wide, narrow, ghost})
        EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(primary->text(), QStringLiteral("登録する"));
    EXPECT_TRUE(primary->font().bold());
    EXPECT_EQ(primary->font().pointSize(), 11);
    EXPECT_EQ(wide->font().pointSize(), 10);
    // A width in characters is a floor the layout can't squeeze; without one the caption decides.
    EXPECT_GE(wide->minimumWidth(), 12 * wide->fontMetrics().averageCharWidth());
    EXPECT_EQ(narrow->minimumWidth(), 0);

    QTest::mouseClick(primary, Qt::LeftButton);
    QTest::mouseClick(ghost, Qt::LeftButton);
    EXPECT_EQ(pressed, 11);
}

TEST(Buttons, RestAndHoverColoursAsRendered)
{
    pointer_away();
    QWidget window;
    window.resize(360, 120);
    // The window and card get distinct backgrounds, so a ghost button showing the card colour
    // proves it has no fill of its own.
    set_background(&window, theme::CLR_BG);
    auto* card = new QFrame(&window);
    set_background(card, theme::CLR_CARD);
    card->setGeometry(0, 0, 360, 120);
    auto* row = new QHBoxLayout(card);
    QPushButton* ghost = make_ghost_button(card, QStringLiteral("戻る"), {});
    QPushButton* primary = make_primary_button(card, {.text = QStringLiteral("保存")});
    QPushButton* secondary = make_secondary_button(card, {.text = QStringLiteral("キャンセル")});
    row->addWidget(ghost);
    row->addWidget(primary);
    row->addWidget(secondary);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const QPoint corner(3, 3); // inside the border, away from the caption
    EXPECT_EQ(pixel(ghost, corner), QColor(theme::CLR_CARD)) << "a ghost button rests on the card's white";
    EXPECT_EQ(pixel(primary, corner), QColor(theme::CLR_BTN_PRI_BG));
    EXPECT_EQ(pixel(secondary, corner), QColor(theme::CLR_BTN_SEC_BG));
    // Column 0 at half height falls on the secondary button's border, not its fill.
    EXPECT_EQ(pixel(secondary, QPoint(0, secondary->height() / 2)), QColor(theme::CLR_BTN_SEC_BORDER));

    for (auto [button, hover] : {std::pair{ghost, theme::CLR_BTN_GHOST_HOV}, std::pair{primary, theme::CLR_BTN_PRI_HOV},
                                 std::pair{secondary, theme::CLR_BTN_SEC_HOV}}) {
        // `QTRY_VERIFY` waits until Qt registers the hover, so the grab below shows the hover
        // colour.
        QTest::mouseMove(button);
        QTRY_VERIFY(button->underMouse());
        EXPECT_EQ(pixel(button, corner), QColor(hover)) << button->text().toStdString();
    }
    // Moving near the window's bottom-right corner must end the ghost's hover and bring back the
    // card colour.
    QTest::mouseMove(&window, QPoint(355, 115));
    QTRY_VERIFY(!ghost->underMouse());
    EXPECT_EQ(pixel(ghost, corner), QColor(theme::CLR_CARD));
}

TEST(Background, ReadsWhatWasConfigured)
{
    // Without a widget the fallback is "#FFFFFF". A colour from a stylesheet comes back in lower
    // case, as the `#A1B2C3` case shows.
    EXPECT_EQ(background_of(nullptr), QStringLiteral("#FFFFFF"));
    QWidget panel;
    set_background(&panel, theme::CLR_SUB_BG);
    EXPECT_EQ(background_of(&panel), QLatin1String(theme::CLR_SUB_BG));
    QWidget styled;
    styled.setStyleSheet(QStringLiteral("background-color: #A1B2C3; color: #000000;"));
    EXPECT_EQ(background_of(&styled), QStringLiteral("#a1b2c3"));
}

class Clipboard : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_window.resize(400, 300);
        auto* column = new QVBoxLayout(&m_window);
        m_entry = new QLineEdit(&m_window);
        m_password = new QLineEdit(&m_window);
        m_password->setEchoMode(QLineEdit::Password);
        // The password field's mask character is set through its stylesheet, and the copy test
        // expects that mask.
        m_password->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
        m_area = new QPlainTextEdit(&m_window);
        for (QWidget* w : {static_cast<QWidget*>(m_entry), static_cast<QWidget*>(m_password), static_cast<QWidget*>(m_area)}) {
            column->addWidget(w);
            // Every field gets the same bindings, so each test can use any of them.
            bind_entry_clipboard(w);
        }
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
        // Cleared after the window is shown, so text left by an earlier test cannot satisfy the
        // expectations.
        QApplication::clipboard()->clear();
    }

    QWidget m_window;
    QLineEdit* m_entry = nullptr;
    QLineEdit* m_password = nullptr;
    QPlainTextEdit* m_area = nullptr;
};

TEST_F(Clipboard, PasteInsertsOnceWithOrWithoutShift)
{
    QApplication::clipboard()->setText(QStringLiteral("契約書"));
    m_entry->setFocus();
    QTest::keyClick(m_entry, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(m_entry->text(), QStringLiteral("契約書"));
    // The Shift variant also pastes exactly once, at the cursor, doubling the text.
    QTest::keyClick(m_entry, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(m_entry->text(), QStringLiteral("契約書契約書"));

    m_area->setFocus();
    QTest::keyClick(m_area, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(m_area->toPlainText(), QStringLiteral("契約書"));
}

TEST_F(Clipboard, SelectAllPutsTheCursorWhereItBelongs)
{
    m_area->setPlainText(QStringLiteral("一行目\n二行目"));
    m_area->moveCursor(QTextCursor::End);
    // Ctrl+A selects everything and leaves the cursor at the start (0). `QTextCursor` reports the
    // line break as U+2029.
    QTest::keyClick(m_area, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(m_area->textCursor().selectedText(), QStringLiteral("一行目\u2029二行目"));
    EXPECT_EQ(m_area->textCursor().position(), 0);

    m_entry->setText(QStringLiteral("法務部"));
    m_entry->setCursorPosition(0);
    // Ctrl+Shift+A in a line field selects everything and leaves the cursor at the end, 3 for
    // three characters.
    QTest::keyClick(m_entry, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(m_entry->selectedText(), QStringLiteral("法務部"));
    EXPECT_EQ(m_entry->cursorPosition(), 3);
}

TEST_F(Clipboard, CopyAndCutWorkAndPasswordsGiveOnlyTheirMask)
{
    m_entry->setText(QStringLiteral("依頼者"));
    m_entry->selectAll();
    QTest::keyClick(m_entry, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("依頼者"));
    QTest::keyClick(m_entry, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("依頼者"));
    EXPECT_TRUE(m_entry->text().isEmpty());

    m_password->setText(QStringLiteral("s3cret!"));
    m_password->selectAll();
    QTest::keyClick(m_password, Qt::Key_C, Qt::ControlModifier);
    // Copying from a password field yields one mask character per character; "s3cret!" has 7, so
    // there are seven asterisks.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("*******"));
    QApplication::clipboard()->clear();
    // Cutting puts the same mask on the clipboard and still empties the field.
    QTest::keyClick(m_password, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("*******"));
    EXPECT_TRUE(m_password->text().isEmpty());
}

TEST_F(Clipboard, JapaneseContextMenuOnRightClickAndShiftF10)
{
    m_entry->setText(QStringLiteral("本文"));
    m_entry->selectAll();
    QStringList captions;
    bool focused = false;
    when_menu_opens([&](QMenu* menu) {
        ASSERT_NE(menu, nullptr);
        focused = m_entry->hasFocus();
        for (QAction* action : menu->actions())
            captions << (action->isSeparator() ? QStringLiteral("|") : action->text());
    });
    // Focus is first moved to the text area so that the check proves the right click moves focus
    // to the entry.
    m_area->setFocus();
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, QPoint(5, 5), m_entry->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(m_entry, &rightClick);
    EXPECT_EQ(captions, QStringList({QStringLiteral("切り取り"), QStringLiteral("コピー"), QStringLiteral("貼り付け"),
                                     QStringLiteral("|"), QStringLiteral("すべて選択")}));
    EXPECT_TRUE(focused) << "the field takes the focus before its menu opens";

    // Choosing an entry acts on the field: select all from the text area's menu.
    m_area->setPlainText(QStringLiteral("全文"));
    when_menu_opens([](QMenu* menu) {
        ASSERT_NE(menu, nullptr);
        // The last entry is select all. Shift+F10 opens the menu on the focused area, and the
        // chosen entry acts on that field.
        menu->actions().last()->trigger();
    });
    QTest::keyClick(m_area, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(m_area->textCursor().selectedText(), QStringLiteral("全文"));

    // A right click lands on the text area's viewport, and still opens the Japanese menu.
    QString first;
    when_menu_opens([&](QMenu* menu) {
        ASSERT_NE(menu, nullptr);
        first = menu->actions().first()->text();
    });
    QContextMenuEvent onViewport(QContextMenuEvent::Mouse, QPoint(5, 5), m_area->viewport()->mapToGlobal(QPoint(5, 5)));
    // The right click goes to the viewport, which receives mouse events in a plain text edit, and
    // must still open the Japanese menu.
    QApplication::sendEvent(m_area->viewport(), &onViewport);
    EXPECT_EQ(first, QStringLiteral("切り取り"));
}
