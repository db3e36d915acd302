#pragma once

#include "tessary/core/config.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>

class QLabel;
class QStatusBar;
class QThread;

namespace tessary::ui {

/// The daily automatic backup of a running window: every few minutes it asks whether the day's
/// generation is due; the instance that takes the lease makes it on a worker thread, its progress
/// in the status bar. A failure stays in the status bar and the log until a later one succeeds.
class DailyBackup : public QObject
{
    Q_OBJECT
public:
    DailyBackup(std::shared_ptr<InboxConfig> cfg, QStatusBar* bar, QObject* parent);
    /// A backup still running is stopped (its incomplete folder removed) and waited for.
    ~DailyBackup() override;

    /// Starts the worker when the day's backup may be due and none runs.
    void check();

Q_SIGNALS:
    void progress(qint64 done, qint64 total);
    void finished(const QString& path, const QString& error);

private:
    void on_finished(const QString& path, const QString& error);

    std::shared_ptr<InboxConfig> m_cfg;
    QLabel* m_label;
    QTimer m_timer;
    QThread* m_worker = nullptr;
    std::atomic<bool> m_stop{false};
};

} // namespace tessary::ui
