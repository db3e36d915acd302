#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;

namespace tessary::ui {

class InboxApp;

/// Sign-in screen: login ID and password in a centred card.
class LoginFrame : public QWidget
{
    Q_OBJECT
public:
    LoginFrame(QWidget* parent, InboxApp& app);

    /// The login action (button, Enter in the password field).
    void login();
    /// Fills in the login ID (the one just created by setup); the password comes next.
    void set_login_id(const QString& login_id);

protected:
    void showEvent(QShowEvent* event) override;

private:
    InboxApp& m_app;
    QLineEdit* m_loginId = nullptr;
    QLineEdit* m_password = nullptr;
    QPushButton* m_button = nullptr;
    bool m_focused = false;
};

} // namespace tessary::ui
