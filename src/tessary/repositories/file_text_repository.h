#pragma once

#include "tessary/core/config.h"

#include <QHash>
#include <QList>
#include <QString>

#include <vector>

namespace tessary {

/// The states of a file's extracted text (file_texts.state).
namespace FileTextState {
inline const QString DONE = QStringLiteral("done");
inline const QString PARTIAL = QStringLiteral("partial"); // a limit was reached: the first part is kept
inline const QString FAILED = QStringLiteral("failed");
inline const QString SKIPPED = QStringLiteral("skipped");
} // namespace FileTextState

/// What is known of one file's text: its state and the reason, in Japanese.
struct FileTextStatus
{
    QString state;
    QString reason;
};

/// A stored file whose text has not been read yet.
struct PendingFile
{
    qint64 file_id = 0;
    qint64 incident_id = 0;
    QString stored_path;
    QString file_ext;
    QString file_kind;
    QString original_filename;
    qint64 size_bytes = 0;
};

/// One file's text, as extracted, with the file's name as the user gave it.
struct DocumentText
{
    qint64 incident_id = 0;
    qint64 file_id = 0;
    QString filename;
    QString text;
};

/// Reads and writes of file_texts: each stored file's extracted text and its state, written once
/// per file (a failure is recorded, not retried).
namespace FileTextRepo {
/// Files with no recorded state, oldest first, at most limit.
std::vector<PendingFile> pending(const InboxConfig& cfg, int limit);
qint64 pending_count(const InboxConfig& cfg);
/// Forgets the files skipped for this reason, so that the next pass reads them (a kind of file
/// that this version reads and an earlier one did not). Writes only when there is one; returns
/// how many.
qint64 forget_skipped(const InboxConfig& cfg, const QString& reason);
/// Records one file's outcome; writing it again replaces the earlier one.
void save(const InboxConfig& cfg, qint64 file_id, const QString& state, const QString& reason, const QString& text);
/// The states of an incident's files, by file id; a file not yet read is absent.
QHash<qint64, FileTextStatus> statuses(const InboxConfig& cfg, qint64 incident_id);
/// The texts of the incidents' files, by incident then file.
std::vector<DocumentText> texts(const InboxConfig& cfg, const QList<qint64>& incident_ids);
} // namespace FileTextRepo

} // namespace tessary
