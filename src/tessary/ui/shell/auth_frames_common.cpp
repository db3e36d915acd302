/*
 * Builds the shared pieces of the sign-in and setup screens: themed text entries (masked for
 * passwords), coloured labels, bordered cards, a card centred in its host, and an optional
 * company-name line. Each helper parents what it creates to the widget it is given, and
 * make_centred_card also installs a grid layout on its host.
 */
#include "tessary/ui/shell/auth_frames_common.h"

#include "tessary/ui/widgets/shared_widgets.h"
#include "tessary/ui/widgets/theme.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace tessary::ui::auth_frames {

QLineEdit* make_entry(QWidget* parent, const QString& objectName, bool masked)
{
    auto* entry = new QLineEdit(parent);
    entry->setObjectName(objectName);
    entry->setFont(theme::FONT_BODY);
    QString style = theme::line_edit_style_sheet(theme::CLR_BG, 8, 6);
    if (masked) {
        entry->setEchoMode(QLineEdit::Password);
        // Appended to the themed style, so it only adds the password character setting on top of
        // the entry's base look.
        style += QStringLiteral(" QLineEdit { lineedit-password-character: 42; }");
    }
    entry->setStyleSheet(style);
    bind_entry_clipboard(entry);
    return entry;
}

QLabel* make_label(QWidget* parent, const QString& text, const char* colour, bool muted, bool centred)
{
    auto* label = new QLabel(text, parent);
    label->setFont(muted ? theme::FONT_MUTED : theme::FONT_BODY);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(colour)));
    label->setAlignment((centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    return label;
}

QWidget* make_card(QWidget* parent, const QString& objectName)
{
    auto* card = new QFrame(parent);
    card->setObjectName(objectName);
    // The selector names this frame's object name, so the border and background stay on the card
    // and are not inherited by child frames.
    card->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; }")
                            .arg(objectName, QLatin1String(theme::CLR_CARD), QLatin1String(theme::CLR_BORDER)));
    return card;
}

QWidget* make_centred_card(QWidget* host, const QString& objectName, int width)
{
    // A 3×3 grid whose outer rows and columns take all the stretch, keeping the card in the middle
    // cell centred both ways; its height comes from its content.
    auto* outer = new QGridLayout(host);
    outer->setRowStretch(0, 1);
    outer->setRowStretch(2, 1);
    outer->setColumnStretch(0, 1);
    outer->setColumnStretch(2, 1);
    QWidget* card = make_card(host, objectName);
    card->setFixedWidth(width);
    outer->addWidget(card, 1, 1);
    return card;
}

void add_company_line(QVBoxLayout* layout, QWidget* parent, const QString& companyName)
{
    const QString company = companyName.trimmed();
    // Blank or whitespace-only names add nothing, not even the spacing below.
    if (company.isEmpty())
        return;
    QLabel* line = make_label(parent, company, theme::CLR_MUTED, true, true);
    line->setObjectName(QStringLiteral("companyLabel"));
    layout->addWidget(line);
    layout->addSpacing(4);
}

} // namespace tessary::ui::auth_frames
