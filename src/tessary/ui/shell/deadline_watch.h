#pragma once

#include "tessary/services/deadline_digest.h"
#include "tessary/ui/widgets/dialog_parts.h"

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <functional>

class QSystemTrayIcon;
class QTableWidget;
class QTimer;

namespace tessary::ui {

class InboxApp;

/// 「今日の確認」: a non-modal list of the user's incidents that are overdue, due today or due
/// soon. A row opens its incident on double-click or Enter.
class DigestPanel : public QDialog
{
    Q_OBJECT
public:
    DigestPanel(InboxApp& app, const QList<DigestRow>& rows);

    QTableWidget* table() const { return m_table; }
    /// The size the panel opens at, within the screen.
    static constexpr ScreenShare SCREEN_SHARE{0.0, 820, 820, 0.0, 380, 380, {820, 380}};
    /// The text of the fourth column for a row, as detail::due_distance_text words it.
    QString days_text(const DigestRow& row) const;

private:
    void open_row(int row);

    InboxApp& m_app;
    QList<DigestRow> m_rows;
    QTableWidget* m_table = nullptr;
};

/// Watches the signed-in user's due dates: the digest once a day after sign-in, and a system
/// notification for each incident that falls due today or overdue, checked at sign-in, on each
/// refresh and every hour.
class DeadlineWatch : public QObject
{
    Q_OBJECT
public:
    using Notifier = std::function<void(const QString& title, const QString& message)>;

    explicit DeadlineWatch(InboxApp& app);
    ~DeadlineWatch() override;

    void signed_in();
    void signed_out();
    /// Looks for incidents newly due today or overdue and notifies once per incident and day.
    void check();
    /// Opens the panel (again), whatever it holds.
    void show_panel();
    DigestPanel* panel() const { return m_panel; }

    /// Replaces the system notification (tests; where no tray exists the default does nothing).
    void set_notifier(Notifier notifier) { m_notifier = std::move(notifier); }

private:
    QList<DigestRow> read_rows() const;
    void notify(const QString& title, const QString& message);

    InboxApp& m_app;
    QPointer<DigestPanel> m_panel;
    QTimer* m_timer = nullptr;
    QSystemTrayIcon* m_tray = nullptr;
    Notifier m_notifier;
};

} // namespace tessary::ui
