#pragma once

#include <QString>

class QLabel;
class QLineEdit;
class QVBoxLayout;
class QWidget;

// Pieces the setup and login screens share.
namespace tessary::ui::auth_frames {

/// A single-line entry in the shared form look, with clipboard support; masked shows "*".
QLineEdit* make_entry(QWidget* parent, const QString& objectName, bool masked = false);

/// A label in one of the theme's colours and fonts.
QLabel* make_label(QWidget* parent, const QString& text, const char* colour, bool muted, bool centred = false);

/// The card frame: CLR_CARD with a 1-pixel CLR_BORDER frame.
QWidget* make_card(QWidget* parent, const QString& objectName);

/// A card of that width kept in the middle of host whatever its size (host's layout).
QWidget* make_centred_card(QWidget* host, const QString& objectName, int width);

/// The company line when the configured company name is not blank (nothing otherwise).
void add_company_line(QVBoxLayout* layout, QWidget* parent, const QString& companyName);

} // namespace tessary::ui::auth_frames
