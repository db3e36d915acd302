#pragma once

#include "tessary/services/export_service.h"

#include <QDialog>
#include <QString>

#include <exception>
#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace tessary::ui {

/// The modal box shown while an export runs: what is being written, a bar of rows done and a
/// cancel button. Cancelling (the button, Escape or the window's close button) asks the export
/// to stop; the box stays until the export has actually ended, so nothing runs unseen.
class ExportProgressDialog : public QDialog
{
    Q_OBJECT
public:
    ExportProgressDialog(QWidget* parent, const QString& title);

    void set_progress(qint64 done, qint64 total);
    bool cancel_requested() const { return m_cancelRequested; }
    /// Ends the box once the export is over; closing by the user only requests the stop.
    void finish();

Q_SIGNALS:
    void cancel_clicked();

protected:
    void reject() override;

private:
    void request_cancel();

    QLabel* m_label = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_cancel = nullptr;
    bool m_cancelRequested = false;
    bool m_finished = false;
};

/// How an export run ended: the written file, the failure, or a stop by the user.
struct ExportOutcome
{
    QString path;
    std::exception_ptr error;
    bool cancelled = false;
};

using ExportJob = std::function<QString(const ExportControl&)>;

/// Runs the job on a worker thread of its own (its database connections are its own: every
/// service call opens one on the calling thread) while the progress box keeps the window
/// painting, and returns once the job has ended. `on_dialog` sees the box once it is shown.
ExportOutcome run_export_with_progress(QWidget* parent, const QString& title, const ExportJob& job,
                                       const std::function<void(ExportProgressDialog&)>& on_dialog = {});

} // namespace tessary::ui
