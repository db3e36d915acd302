#pragma once

#include "tessary/core/config.h"
#include "tessary/core/errors.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

namespace tessary {

/// The .xlsx writer cannot be used; the message is the loader's failure text.
class ExcelNotAvailable : public Error
{
public:
    explicit ExcelNotAvailable(const QString& message) : Error(message, "ExcelNotAvailable") {}
};

/// The user stopped an export; nothing was written.
class ExportCancelled : public Error
{
public:
    ExportCancelled() : Error(QStringLiteral("エクスポートを中止しました。"), "ExportCancelled") {}
};

/// Progress reports and the stop request of an export that runs on a worker thread. Both are
/// used from the exporting thread: progress(done, total) counts the rows of the incident list
/// now and then and once at its end; cancel is read as often. A cancelled export throws
/// ExportCancelled and leaves no file behind.
struct ExportControl
{
    std::function<void(qint64 done, qint64 total)> progress;
    const std::atomic<bool>* cancel = nullptr;
};

/// Columns of the incident list, the same in the CSV file and the first sheet: (row key, header).
extern const QList<QPair<QString, QString>> INCIDENT_COLUMNS;
extern const QStringList OVERDUE_COLUMNS;
extern const QStringList STALE_COLUMNS;
extern const QStringList ASSIGNEE_COLUMNS;
extern const QStringList SOURCE_COLUMNS;
extern const QStringList CATEGORY_COLUMNS;
/// The seventh sheet, 待ち時間.
extern const QStringList WAITING_TIME_COLUMNS;

/// The "exports" folder under the data root, created with any missing parent on every call.
/// Throws FileSystemError with the system's reason when it cannot be created.
QString get_export_dir(const InboxConfig& cfg);

/// Whether the .xlsx writer can be used in this build (and was not switched off by a test).
bool is_excel_available();
/// The .xlsx writer's version for the self-check; throws ExcelNotAvailable when it is missing.
QString xlsx_writer_version();
/// Tests force the writer "unavailable" (or "available") with this; no value restores the build's
/// own answer.
void set_excel_available_override(std::optional<bool> available);

namespace detail {
/// Tests run this right before each attempt to move a finished export to its name (with that
/// name), so they can take the name first as another instance would; none removes it.
void set_before_publish_for_tests(std::function<void(const QString& path)> hook);
} // namespace detail

/// Writes the incident list as UTF-8 CSV with a byte-order mark into out_dir (default: the
/// export folder) under a new time-stamped name and returns its path. An earlier file is never
/// overwritten and no partial file is left behind; failures propagate.
QString export_incidents_csv(const InboxConfig& cfg, bool include_completed = true,
                             const QString& out_dir = {}, const ExportControl& control = {});

/// Writes the six-sheet management report. Throws ExcelNotAvailable, before anything is
/// written, when the writer is missing. A failed save is retried once under the next free name.
QString export_management_excel(const InboxConfig& cfg, bool include_completed = true,
                                const QString& out_dir = {}, const ExportControl& control = {});

} // namespace tessary
