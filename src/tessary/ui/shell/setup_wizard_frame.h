#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;
class QScrollArea;

namespace tessary::ui {

class InboxApp;

/// First-run screen: creates the first administrator, then hands over to the login screen.
class SetupWizardFrame : public QWidget
{
    Q_OBJECT
public:
    SetupWizardFrame(QWidget* parent, InboxApp& app);

    /// The create action (button, Enter in the confirmation field).
    void create();

protected:
    void showEvent(QShowEvent* event) override;

private:
    InboxApp& m_app;
    QLineEdit* m_company = nullptr;
    QLineEdit* m_loginId = nullptr;
    QLineEdit* m_displayName = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_confirm = nullptr;
    QPushButton* m_button = nullptr;
    bool m_focused = false;
};

} // namespace tessary::ui
