/*
 * Runs an export job on a worker thread while a modal progress dialog shows the rows done and
 * offers a cancel. The job reports progress through ExportControl::progress into atomics in a
 * shared struct, and a 100 ms timer on the GUI thread copies them into set_progress. A cancel in
 * the dialog sets the shared atomic flag that the job sees through ExportControl::cancel. A local
 * event loop runs until the thread's finished signal; then the thread is joined, the timer
 * stopped, the dialog finished and the outcome returned. Until finish() sets m_finished, reject()
 * only requests a stop, so the box closes only after the job has ended.
 */
#include "tessary/ui/dashboard/export_progress.h"

#include "tessary/core/strings.h"
#include "tessary/ui/widgets/shared_widgets.h"
#include "tessary/ui/widgets/theme.h"

#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <memory>

namespace tessary::ui {

using namespace theme;

ExportProgressDialog::ExportProgressDialog(QWidget* parent, const QString& title) : QDialog(parent)
{
    setObjectName(QStringLiteral("exportProgressDialog"));
    setWindowTitle(S::DASH_EXPORT_PROGRESS_TITLE);
    // Application-modal, so the user cannot use other windows during the export even though the
    // event loop keeps them painting.
    setWindowModality(Qt::ApplicationModal);
    set_background(this, QString::fromLatin1(CLR_BG));
    setMinimumWidth(420);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(PAD_WIN, PAD_WIN, PAD_WIN, PAD_WIN);
    column->setSpacing(10);
    auto* heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("exportTitleLabel"));
    heading->setFont(FONT_H3);
    column->addWidget(heading);
    m_label = new QLabel(S::DASH_EXPORT_PROGRESS_PREPARING, this);
    m_label->setObjectName(QStringLiteral("exportStateLabel"));
    m_label->setFont(FONT_MUTED);
    column->addWidget(m_label);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("exportProgressBar"));
    m_bar->setRange(0, 0); // busy until the first count arrives
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(14);
    m_bar->setStyleSheet(QStringLiteral("QProgressBar { background-color: %1; border: 1px solid %2; }"
                                        " QProgressBar::chunk { background-color: %3; }")
                             .arg(QString::fromLatin1(CLR_CARD), QString::fromLatin1(CLR_BORDER),
                                  QString::fromLatin1(CLR_ACCENT)));
    // The bar shows no text, so it carries the title as its accessible name.
    m_bar->setAccessibleName(title);
    column->addWidget(m_bar);

    auto* row = new QHBoxLayout;
    row->addStretch(1);
    // The button uses the same request_cancel path as Escape and the close button, which reach it
    // through reject().
    m_cancel = make_secondary_button(this, {.text = S::USER_FORM_BTN_CANCEL, .command = [this] { request_cancel(); }});
    m_cancel->setMinimumWidth(110);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    row->addWidget(m_cancel);
    column->addLayout(row);
}

void ExportProgressDialog::set_progress(qint64 done, qint64 total)
{
    // Updates after a cancel are dropped so the busy bar and the cancelling text stay. A total of
    // zero or less, such as the initial -1 before the job's first report, keeps the bar busy and
    // avoids a division by zero.
    if (m_cancelRequested || total <= 0)
        return;
    // The bar counts in thousandths so totals beyond int stay exact enough.
    m_bar->setRange(0, 1000);
    // Worked example: 2500 of 10000 rows gives 250 of 1000, a quarter of the bar; the min keeps a
    // done count above the total from passing the end.
    m_bar->setValue(static_cast<int>(std::min<qint64>(1000, done * 1000 / total)));
    // Once every row is done, the text switches to the saving state.
    m_label->setText(done >= total ? S::DASH_EXPORT_PROGRESS_SAVING
                                   : S::fill(S::DASH_EXPORT_PROGRESS_ROWS, {{"done", QLocale(QLocale::Japanese).toString(done)},
                                                                            {"total", QLocale(QLocale::Japanese).toString(total)}}));
}

void ExportProgressDialog::request_cancel()
{
    // A second request, or one after finish(), does nothing, so cancel_clicked is emitted at most
    // once.
    if (m_cancelRequested || m_finished)
        return;
    m_cancelRequested = true;
    m_cancel->setEnabled(false);
    // Back to the busy bar, since progress is no longer shown after a stop is asked.
    m_bar->setRange(0, 0);
    m_label->setText(S::DASH_EXPORT_PROGRESS_CANCELLING);
    Q_EMIT cancel_clicked();
}

// QDialog calls reject() for Escape and for the window's close button; until the export has
// finished, these only ask it to stop.
void ExportProgressDialog::reject()
{
    if (m_finished)
        QDialog::reject();
    else
        request_cancel();
}

void ExportProgressDialog::finish()
{
    m_finished = true;
    // The dialog result is Rejected whenever a cancel was asked, even if the job went on to
    // finish; the returned outcome is decided separately below.
    done(m_cancelRequested ? QDialog::Rejected : QDialog::Accepted);
}

ExportOutcome run_export_with_progress(QWidget* parent, const QString& title, const ExportJob& job,
                                       const std::function<void(ExportProgressDialog&)>& on_dialog)
{
    // Shared with the worker; it outlives the thread because the thread is joined below.
    struct Shared
    {
        // The job reads this flag through control.cancel; only the GUI thread sets it.
        std::atomic<bool> cancel{false};
        std::atomic<qint64> done{0};
        // -1 means no report yet; set_progress ignores totals of zero or less.
        std::atomic<qint64> total{-1};
        // Written only by the worker and read only after the thread has been joined.
        ExportOutcome outcome;
    } shared;

    ExportControl control;
    control.cancel = &shared.cancel;
    control.progress = [&shared](qint64 done, qint64 total) {
        shared.done.store(done, std::memory_order_relaxed);
        shared.total.store(total, std::memory_order_relaxed);
    };

    ExportProgressDialog dialog(parent, title);
    // The dialog is the context object, so the lambda runs on the GUI thread.
    QObject::connect(&dialog, &ExportProgressDialog::cancel_clicked, &dialog,
                     [&shared] { shared.cancel.store(true); });

    // The lambda captures locals by reference, which holds because this function does not return
    // until the thread has ended.
    std::unique_ptr<QThread> worker(QThread::create([&shared, &control, &job] {
        try {
            shared.outcome.path = job(control);
        } catch (const ExportCancelled&) {
            shared.outcome.cancelled = true;
        } catch (...) {
            // Any other exception is kept as an exception_ptr in the outcome for the caller
            // instead of ending the thread.
            shared.outcome.error = std::current_exception();
        }
    }));
    worker->setObjectName(QStringLiteral("exportWorker"));

    QEventLoop loop;
    // finished is emitted on the worker thread and queued to the loop's thread, so a job that ends
    // before exec() starts still quits the loop once it runs.
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    QTimer ticker;
    ticker.setInterval(100);
    QObject::connect(&ticker, &QTimer::timeout, &dialog, [&shared, &dialog] {
        dialog.set_progress(shared.done.load(std::memory_order_relaxed), shared.total.load(std::memory_order_relaxed));
    });

    dialog.show();
    // The caller's hook sees the dialog after it is shown and before the job starts.
    if (on_dialog)
        on_dialog(dialog);
    ticker.start();
    worker->start();
    loop.exec(QEventLoop::DialogExec);
    // Makes sure the thread has fully stopped before shared is read or goes out of scope.
    worker->wait();
    ticker.stop();
    // Sets m_finished, so the dialog can now close.
    dialog.finish();
    // A stop that came after the file was complete keeps the file: nothing is lost or half done.
    if (!shared.outcome.path.isEmpty())
        shared.outcome.cancelled = false;
    return shared.outcome;
}

} // namespace tessary::ui
