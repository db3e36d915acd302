/*
 * Runs the daily automatic backup away from the GUI thread and reports on it in a status-bar
 * label. A ten-minute timer calls check. check starts a low-priority worker only when backups are
 * enabled, today's configured HH:mm time has passed and no worker exists.
 * BackupSchedule::run_if_due then decides whether a backup is actually made. The worker reports
 * through queued progress and finished signals, so the label is only touched on this object's
 * thread, and on_finished reclaims the thread. The worker shares m_stop with the destructor, which
 * sets it to make the progress callback throw.
 */
#include "tessary/ui/shell/daily_backup.h"

#include "tessary/core/clock.h"
#include "tessary/core/errors.h"
#include "tessary/core/logging.h"
#include "tessary/core/strings.h"
#include "tessary/db/db.h"
#include "tessary/services/backup_service.h"

#include <QDir>
#include <QLabel>
#include <QStatusBar>
#include <QThread>
#include <QTime>

#include <chrono>

namespace tessary::ui {

namespace {
Q_LOGGING_CATEGORY(lcDailyBackup, "tessary.ui.backup")
constexpr auto CHECK_EVERY = std::chrono::minutes(10);
} // namespace

DailyBackup::DailyBackup(std::shared_ptr<InboxConfig> cfg, QStatusBar* bar, QObject* parent)
    : QObject(parent), m_cfg(std::move(cfg)), m_label(new QLabel(bar))
{
    m_label->setObjectName(QStringLiteral("backupStatusLabel"));
    m_label->setContentsMargins(8, 2, 8, 2);
    m_label->hide();
    bar->addPermanentWidget(m_label);
    // The connection is queued because progress is emitted on the worker thread, and the lambda
    // must change the label on this object's thread.
    connect(this, &DailyBackup::progress, this, [this](qint64 done, qint64 total) {
        // Integer percent: done 37 of total 200 gives 3700 / 200 = 18. A total of zero or less
        // shows 0 instead of dividing by zero.
        m_label->setText(S::fill(S::BACKUP_UI_PROGRESS, {{"percent", QString::number(total > 0 ? done * 100 / total : 0)}}));
        m_label->show();
    }, Qt::QueuedConnection);
    connect(this, &DailyBackup::finished, this, &DailyBackup::on_finished, Qt::QueuedConnection);
    connect(&m_timer, &QTimer::timeout, this, &DailyBackup::check);
    m_timer.start(CHECK_EVERY);
}

DailyBackup::~DailyBackup()
{
    if (m_worker) {
        // The flag makes the next progress callback throw, so run_if_due unwinds; wait then blocks
        // until the thread has returned before it is deleted.
        m_stop = true;
        m_worker->wait();
        delete m_worker;
    }
}

void DailyBackup::check()
{
    // m_worker stays set from start until on_finished, so a tick during a running backup never
    // starts a second one.
    if (m_worker || !m_cfg->backup_enabled)
        return;
    // The database is asked only once the day's time has come.
    const QTime due_at = QTime::fromString(m_cfg->backup_time, QStringLiteral("HH:mm"));
    // An unparsable backup_time gives an invalid time and nothing starts. With "09:30", a tick at
    // 09:20 returns, and any tick from 09:30 on proceeds.
    if (!due_at.isValid() || clock::now().time() < due_at)
        return;
    m_stop = false;
    // The lambda holds its own copy of the shared_ptr, so the configuration lives as long as the
    // worker runs.
    m_worker = QThread::create([this, cfg = m_cfg] {
        QString path;
        QString error;
        try {
            path = BackupSchedule::run_if_due(*cfg, [this](qint64 done, qint64 total) {
                if (m_stop)
                    throw Error(S::BACKUP_UI_STOPPED);
                Q_EMIT progress(done, total);
            });
        } catch (const std::exception& e) {
            // Every std::exception becomes the error text, including the stop Error thrown from
            // the callback.
            error = QString::fromUtf8(e.what());
        }
        // This runs on the worker thread whether the backup succeeded or failed, before finished
        // is emitted.
        db::close_kept_connections();
        Q_EMIT finished(path, error);
    });
    m_worker->start(QThread::LowPriority);
}

void DailyBackup::on_finished(const QString& path, const QString& error)
{
    if (m_worker) {
        // finished is the worker's last step, so wait returns promptly; only then is m_worker
        // cleared for the next check.
        m_worker->wait();
        delete m_worker;
        m_worker = nullptr;
    }
    if (!error.isEmpty()) {
        logging::warning(lcDailyBackup(), S::fill(S::BACKUP_UI_FAILED, {{"error", error}}));
        // The label shows only the first line of the error, while the log and the tooltip keep the
        // full text.
        m_label->setText(S::fill(S::BACKUP_UI_FAILED, {{"error", error.section(QLatin1Char('\n'), 0, 0)}}));
        m_label->setToolTip(error);
        m_label->show();
        return;
    }
    // A success, or a run with nothing due, hides the label. The done message shows for ten
    // seconds only when a path came back and the label's parent is still a status bar.
    m_label->hide();
    m_label->setToolTip({});
    if (!path.isEmpty() && parent())
        if (auto* bar = qobject_cast<QStatusBar*>(m_label->parentWidget()))
            bar->showMessage(S::fill(S::BACKUP_UI_DONE, {{"path", QDir::toNativeSeparators(path)}}), 10000);
}

} // namespace tessary::ui
