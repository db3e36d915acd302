/*
 * Blocks start-up until the user consents to the terms of use. check_eula_or_block_startup returns
 * true at once when eula::is_accepted says so. Otherwise, or when reading that state throws, it
 * builds EulaConsentDialog and calls prompt. prompt fills the texts, clears m_result, centres the
 * dialog on the primary screen and runs it modally. Accept is enabled only while the box is
 * ticked, and on_accept_clicked sets m_result only after the consent is saved. Every exit through
 * reject leaves it false, and a failed save keeps the dialog open with an error, so true reaches
 * the caller only after a stored consent.
 */
#include "tessary/ui/shell/eula_dialog.h"

#include "tessary/core/config.h"
#include "tessary/core/eula_manager.h"
#include "tessary/core/errors.h"
#include "tessary/core/logging.h"
#include "tessary/platform/platform.h"
#include "tessary/ui/widgets/prompter.h"
#include "tessary/ui/widgets/shared_widgets.h"
#include "tessary/ui/widgets/theme.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

#include <algorithm>

namespace tessary::ui {

namespace {
Q_LOGGING_CATEGORY(lcEulaDialog, "tessary.ui.eula_dialog")
Q_LOGGING_CATEGORY(lcMain, "tessary.main")

const QString HEADING = QStringLiteral("使用許諾契約・重要事項の確認");
const QString SAVE_ERROR_TITLE = QStringLiteral("保存エラー");
constexpr const char* TERMS_FILE_NAME = "EULA.txt";
} // namespace

QString terms_file_path()
{
    // The same path is shown to the user in the body's last paragraph.
    return asset_path(QLatin1String(TERMS_FILE_NAME));
}

QString EulaConsentDialog::body_text(const QString& product_label)
{
    // The first paragraph takes the product label; the last takes the terms file name and its path
    // in native separators.
    const QStringList paragraphs = {
        QStringLiteral("本ソフトウェア「%1」をご利用いただく前に、以下の使用許諾契約および重要事項を"
                       "必ずお読みください。内容に同意いただいた場合に限り、本ソフトウェアをご利用いただけます。")
            .arg(product_label),
        QStringLiteral("本ソフトウェアは、法務実務、契約書の審査、法務相談・依頼の受付、承認フロー、"
                       "稟議書等の社内決裁文書の作成、記録の管理といった法務業務を支援するためのツールです。"
                       "弁護士による法的意見を提供するものではなく、個別の案件における法的判断に代わるものでもありません。"
                       "また、契約の適法性や有効性を保証するものではありません。"),
        QStringLiteral("契約の内容、法的措置の要否と実施、社内の承認、ファイルの管理およびバックアップ、"
                       "ならびに会社のパソコンで本ソフトウェアを利用してよいかどうかの確認は、"
                       "利用者または利用者の所属する組織の責任において行ってください。"),
        QStringLiteral("本ソフトウェアの利用に関連して生じた損害について、提供者の故意または重大な過失による場合を除き、"
                       "提供者が負う責任は、利用者が本ソフトウェアの対価として実際に支払った金額を上限とします。"
                       "提供者は、データの消失、業務の中断、逸失利益、第三者からの請求、"
                       "その他の間接損害、特別損害および結果損害について責任を負いません。"),
        QStringLiteral("使用許諾契約の全文は、本ソフトウェアに同梱のテキストファイル「%1」に記載しています"
                       "（保存場所：%2）。")
            .arg(QLatin1String(TERMS_FILE_NAME), QDir::toNativeSeparators(terms_file_path())),
    };
    // A blank line separates the paragraphs in the plain-text view.
    return paragraphs.join(QStringLiteral("\n\n"));
}

EulaConsentDialog::EulaConsentDialog(Prompter& prompter, QWidget* parent)
    : QDialog(parent), m_prompter(prompter)
{
    setObjectName(QStringLiteral("eulaConsentDialog"));
    setModal(true);
    // The bounds here are a 560 by 520 minimum and a 660 by 620 opening size; place_on_screen fits
    // within the same bounds.
    setMinimumSize(560, 520);
    resize(660, 620);
    set_background(this, QStringLiteral("#FFFFFF"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(8);

    auto* heading = new QLabel(HEADING, this);
    heading->setObjectName(QStringLiteral("eulaHeadingLabel"));
    heading->setFont(theme::make_font(14, true));
    column->addWidget(heading);

    m_subLine = new QLabel(this);
    m_subLine->setObjectName(QStringLiteral("eulaVersionLabel"));
    m_subLine->setFont(theme::make_font(10));
    QPalette grey = m_subLine->palette();
    grey.setColor(QPalette::WindowText, QColor(QStringLiteral("#6B7280")));
    m_subLine->setPalette(grey);
    column->addWidget(m_subLine);
    column->addSpacing(4);

    m_body = new QPlainTextEdit(this);
    m_body->setObjectName(QStringLiteral("eulaBodyText"));
    m_body->setReadOnly(true);
    m_body->setFont(theme::make_font(10));
    m_body->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_body->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_body->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // When focused, the border takes the focus-ring width and colour, and the padding drops from 6
    // to 5 pixels.
    m_body->setStyleSheet(QStringLiteral("QPlainTextEdit { background-color: #FAFAFA; color: #111827;"
                                         " border: 1px solid %1; padding: 6px; }"
                                         "QPlainTextEdit:focus { border: %2px solid %3; padding: 5px; }")
                              .arg(QLatin1String(theme::CLR_BORDER))
                              .arg(theme::FOCUS_RING_W)
                              .arg(QLatin1String(theme::CLR_FOCUS)));
    // The body is at least ten lines of text high, plus 16 pixels for padding and border.
    m_body->setMinimumHeight(10 * m_body->fontMetrics().lineSpacing() + 16);
    bind_entry_clipboard(m_body);
    // Screen readers announce the text area by the heading above it.
    heading->setBuddy(m_body);
    column->addWidget(m_body, 1);

    m_agree = new QCheckBox(QStringLiteral("使用許諾契約および重要事項を確認し、同意します。"), this);
    m_agree->setObjectName(QStringLiteral("agreeCheckBox"));
    m_agree->setFont(theme::make_font(10));
    m_agree->setCursor(Qt::PointingHandCursor);
    column->addSpacing(4);
    column->addWidget(m_agree);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 8, 0, 0);
    m_decline = make_secondary_button(this, {.text = QStringLiteral("同意せず終了"),
                                             .command = [this] { reject(); },
                                             .width = 12});
    m_decline->setObjectName(QStringLiteral("declineButton"));
    m_accept = make_primary_button(this, {.text = QStringLiteral("同意して利用開始"),
                                          .command = [this] { on_accept_clicked(); },
                                          .width = 14});
    m_accept->setObjectName(QStringLiteral("acceptButton"));
    // Accept starts disabled and follows the check box through the toggled connection below.
    m_accept->setEnabled(false);
    // Enter must never answer the question by accident: neither button is a default.
    for (QPushButton* b : {m_decline, m_accept}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    buttons->addWidget(m_decline);
    buttons->addStretch(1);
    buttons->addWidget(m_accept);
    column->addLayout(buttons);

    // The checked state passes straight into setEnabled, so unticking disables accept again.
    connect(m_agree, &QCheckBox::toggled, m_accept, &QPushButton::setEnabled);
    // From the box the keyboard reaches the answer it has just made possible: tick, Tab, Enter
    // accepts. Declining stays one Tab further, where it sits on the screen's left.
    setTabOrder(m_body, m_agree);
    setTabOrder(m_agree, m_accept);
    setTabOrder(m_accept, m_decline);

    // The constructor fills the texts with a default label, so the dialog is complete even when
    // shown without prompt.
    set_product_label(QStringLiteral("Quorin Inbox"));
    // Focus starts on the check box, the first step of the tick, Tab, Enter path.
    m_agree->setFocus();
}

void EulaConsentDialog::set_product_label(const QString& product_label)
{
    setWindowTitle(product_label + QStringLiteral(" - ") + HEADING);
    m_subLine->setText(product_label + QStringLiteral(" v") + QLatin1String(eula::APP_VERSION)
                       + QStringLiteral("    使用許諾バージョン: ") + QLatin1String(eula::EULA_VERSION));
    m_body->setPlainText(body_text(product_label));
}

bool EulaConsentDialog::prompt(const QString& product_label)
{
    set_product_label(product_label);
    // m_result is cleared so a previous run of the same dialog cannot carry a true into this one.
    m_result = false;
    place_on_screen();
    // exec blocks in its own event loop until accept or reject ends the dialog.
    exec();
    return m_result;
}

void EulaConsentDialog::place_on_screen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    // Width is the screen width less 40, kept between 560 and 660. A 1366 screen gives 660 and a
    // 580 screen gives 560. Height follows the same rule with 80, between 520 and 620.
    const int width = std::min(660, std::max(560, area.width() - 40));
    const int height = std::min(620, std::max(520, area.height() - 80));
    resize(width, height);
    // std::max(0, ...) keeps the left and top edges on the screen when the dialog is larger than
    // the area.
    move(area.x() + std::max(0, (area.width() - width) / 2), area.y() + std::max(0, (area.height() - height) / 2));
}

void EulaConsentDialog::reject()
{
    // "同意せず終了", the close button and Escape all end here without writing anything.
    m_result = false;
    QDialog::reject();
}

void EulaConsentDialog::on_accept_clicked()
{
    // The box is checked again so a disabled-state slip still records nothing.
    if (!m_agree->isChecked())
        return;
    try {
        // A FileSystemError's message follows a write-permission hint; any other exception shows
        // its what() text.
        eula::save_consent();
    } catch (const FileSystemError& e) {
        logging::error(lcEulaDialog(), QStringLiteral("EULA 同意の保存に失敗"), e);
        show_save_error(QStringLiteral("同意情報の保存に失敗しました。\n以下の場所への書き込み権限をご確認ください:\n\n")
                        + e.message());
        return;
    } catch (const std::exception& e) {
        logging::error(lcEulaDialog(), QStringLiteral("EULA 同意の保存中に予期しないエラー"), e);
        show_save_error(QStringLiteral("同意情報の保存中に予期しないエラーが発生しました。\n") + QString::fromUtf8(e.what()));
        return;
    }
    // The result is set only after save_consent has returned without throwing.
    m_result = true;
    accept();
}

void EulaConsentDialog::show_save_error(const QString& text)
{
    // The dialog stays open whatever happens to the box.
    try {
        // Any exception from the prompter is swallowed, so on_accept_clicked returns normally.
        m_prompter.error(this, SAVE_ERROR_TITLE, text);
    } catch (...) {
    }
}

bool check_eula_or_block_startup(Prompter& prompter)
{
    try {
        // An exception while reading the state counts as not accepted, so the user is asked again.
        if (eula::is_accepted())
            return true;
    } catch (const std::exception& e) {
        logging::error(lcMain(), QStringLiteral("EULA 同意状態の読み取り中にエラー（再同意を求めます）"), e);
    }
    try {
        // The dialog has no parent, since it runs before any main window exists.
        EulaConsentDialog dialog(prompter);
        return dialog.prompt(QStringLiteral("Quorin Inbox"));
    } catch (const std::exception& e) {
        logging::error(lcMain(), QStringLiteral("EULA 同意ダイアログの表示に失敗（起動を中止）"), e);
        // A dialog that cannot be built or shown blocks start-up like a refusal.
        return false;
    }
}

} // namespace tessary::ui
