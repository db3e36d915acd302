#pragma once

#include "tessary/core/models.h"
#include "tessary/ui/widgets/form_guard.h"

#include <QDialog>
#include <QList>
#include <QSize>
#include <QString>

#include <optional>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStandardItemModel;
class QTableView;
class QVBoxLayout;

namespace tessary::ui {

class InboxApp;

/// Splits a form dialog into a scrollable body for the fields and a fixed footer for the
/// buttons, so on a small screen the fields scroll while the buttons stay in view.
class ScrollableFormHost
{
public:
    explicit ScrollableFormHost(QDialog* top);

    QWidget* form = nullptr;
    QWidget* footer = nullptr;
    QVBoxLayout* form_layout = nullptr;
    QHBoxLayout* footer_layout = nullptr;
    QScrollArea* scroll = nullptr;
};

/// What the three user forms share: the frame, the heading, labelled fields and the footer with
/// save and cancel.
class UserFormDialog : public QDialog
{
    Q_OBJECT
public:
    UserFormDialog(InboxApp& app, QWidget* parent, const QString& title, QSize wished, QSize minimum,
                   int heading_gap);

protected:
    QLabel* add_label(const QString& text, int above = 6, int below = 2);
    QLineEdit* add_entry(QLabel* buddy, const QString& objectName, bool masked = false);
    QComboBox* add_role_combobox(QLabel* buddy, const QString& current_role);
    QLabel* add_hint(const QString& text, int above, int below, int wrap_width = 0);
    struct NameAndRole
    {
        QLineEdit* display = nullptr;
        QComboBox* role = nullptr;
    };
    /// The required display-name field and role choice that the add and edit forms share.
    NameAndRole add_name_and_role(const QString& display_name, const QString& current_role);
    /// Shows a service refusal or failure: AuthError in a box titled `title` with its message,
    /// anything else logged and shown as `prefix` + its text under the error title.
    void show_failure(const std::exception& e, const QString& title, const QString& log_text, const QString& prefix);
    virtual void save() = 0;
    /// True when the form may close without saving: untouched, or the user lets it go.
    bool may_discard();
    void reject() override;

    InboxApp& m_app;
    ScrollableFormHost m_host;
    QString m_title;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    DiscardGuard m_guard; // each form watches its fields once they are built
};

class UserCreateDialog : public UserFormDialog
{
    Q_OBJECT
public:
    UserCreateDialog(InboxApp& app, QWidget* parent);
    bool created() const { return m_created; }
    void save() override;
    void reject() override;

private:
    QLineEdit* m_login = nullptr;
    QLineEdit* m_display = nullptr;
    QComboBox* m_role = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_confirm = nullptr;
    bool m_created = false;
};

class UserEditDialog : public UserFormDialog
{
    Q_OBJECT
public:
    UserEditDialog(InboxApp& app, QWidget* parent, const User& target);
    bool updated() const { return m_updated; }
    void save() override;

private:
    User m_target;
    QLineEdit* m_display = nullptr;
    QComboBox* m_role = nullptr;
    bool m_updated = false;
};

class PasswordResetDialog : public UserFormDialog
{
    Q_OBJECT
public:
    PasswordResetDialog(InboxApp& app, QWidget* parent, const User& target);
    bool reset_done() const { return m_resetDone; }
    void save() override;
    void reject() override;

private:
    User m_target;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_confirm = nullptr;
    bool m_resetDone = false;
};

/// The administrator's table of all users with add, edit, password reset and (de)activation.
/// The rules live in AuthService; this shows its messages unchanged and reloads after changes.
class UserAdminDialog : public QDialog
{
    Q_OBJECT
public:
    explicit UserAdminDialog(InboxApp& app);

    void reload();
    void on_add();
    void on_edit();
    void on_reset();
    void on_toggle();
    void on_unlock();

    QTableView* table() const { return m_table; }
    const QList<User>& users() const { return m_users; }
    std::optional<User> selected_user() const;

private:
    void update_buttons();

    InboxApp& m_app;
    QList<User> m_users;
    QTableView* m_table = nullptr;
    QStandardItemModel* m_model = nullptr;
    QPushButton* m_edit = nullptr;
    QPushButton* m_reset = nullptr;
    QPushButton* m_toggle = nullptr;
    QPushButton* m_unlock = nullptr;
};

namespace detail {
/// The first size of a form dialog: the width at least the minimum width; the wished height, at
/// most the larger of the minimum height and 80 % of the screen height. Without a screen size,
/// the width and the wished height.
QSize compute_form_size(std::optional<QSize> screen, int width, int desired_height, int min_width, int min_height);
/// A role label back to its code; anything else is "legal".
QString role_label_to_code(const QString& label);
/// The role column's text: the label of a code, "法務担当者" for an empty role, else the stored text.
QString role_display(const QString& role);
} // namespace detail

} // namespace tessary::ui
