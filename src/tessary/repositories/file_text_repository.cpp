/*
 * Stores and reads the text extracted from incident files, one file_texts row per file keyed by
 * file_id. pending hands out files that have no row yet, in id order, and save records each
 * outcome (state, reason, text) with an upsert. In the same retried write, save then rebuilds the
 * owning incident's search text. forget_skipped deletes the skipped rows of one reason, so those
 * files show up in pending again. Reads go through db::readonly and writes through db::with_retry.
 */
#include "tessary/repositories/file_text_repository.h"

#include "tessary/core/clock.h"
#include "tessary/db/db.h"
#include "tessary/db/search_queue.h"

#include <QSqlQuery>
#include <QStringList>

namespace tessary {

// No offset is needed between batches: every file saved drops out of the NOT EXISTS, so the next
// call starts after it.
std::vector<PendingFile> FileTextRepo::pending(const InboxConfig& cfg, int limit)
{
    return db::readonly(cfg, [&](db::Connection& c) {
        std::vector<PendingFile> rows;
        QSqlQuery q = c.exec(QStringLiteral("SELECT f.id, f.incident_id, f.stored_path, f.file_ext, f.file_kind, "
                                            "f.original_filename, f.size_bytes FROM incident_files f "
                                            "WHERE NOT EXISTS (SELECT 1 FROM file_texts t WHERE t.file_id = f.id) "
                                            "ORDER BY f.id LIMIT ?"),
                             {limit});
        while (q.next())
            rows.push_back(PendingFile{.file_id = q.value(0).toLongLong(),
                                       .incident_id = q.value(1).toLongLong(),
                                       .stored_path = q.value(2).toString(),
                                       .file_ext = q.value(3).toString(),
                                       .file_kind = q.value(4).toString(),
                                       .original_filename = q.value(5).toString(),
                                       .size_bytes = q.value(6).toLongLong()});
        return rows;
    });
}

qint64 FileTextRepo::pending_count(const InboxConfig& cfg)
{
    return db::readonly(cfg, [&](db::Connection& c) {
        // Every text row belongs to one existing file (its key, a foreign key) and files are never
        // removed, so the files without one are the difference of the two counts: two walks of
        // small indexes rather than a look-up per file.
        return c
            .scalar(QStringLiteral("SELECT (SELECT COUNT(*) FROM incident_files) - (SELECT COUNT(*) FROM file_texts)"))
            .toLongLong();
    });
}

qint64 FileTextRepo::forget_skipped(const InboxConfig& cfg, const QString& reason)
{
    // A read first, so no write is taken when nothing matches; LIMIT 1 stops the scan at the first
    // matching row.
    const bool any = db::readonly(cfg, [&](db::Connection& c) {
        return c
                   .scalar(QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM file_texts WHERE state = ? AND reason = ? "
                                          "LIMIT 1) AS t"),
                           {FileTextState::SKIPPED, reason})
                   .toLongLong()
            > 0;
    });
    if (!any)
        return 0;
    return db::with_retry(cfg, [&](db::Connection& c) {
        QSqlQuery q = c.exec(QStringLiteral("DELETE FROM file_texts WHERE state = ? AND reason = ?"),
                             {FileTextState::SKIPPED, reason});
        // The count removed is also the number of files that pending will list again.
        return qint64(q.numRowsAffected());
    });
}

void FileTextRepo::save(const InboxConfig& cfg, qint64 file_id, const QString& state, const QString& reason,
                        const QString& text)
{
    db::with_retry(cfg, [&](db::Connection& c) {
        // A file removed meanwhile has nothing to record.
        if (c.scalar(QStringLiteral("SELECT COUNT(*) FROM incident_files WHERE id = ?"), {file_id}).toLongLong() == 0)
            return;
        // A second save for the same file replaces the first, so a retried extraction keeps only
        // its newest outcome.
        c.exec(QStringLiteral("INSERT INTO file_texts (file_id, state, reason, text, extracted_at) VALUES (?, ?, ?, ?, ?) "
                              "ON CONFLICT (file_id) DO UPDATE SET state = excluded.state, reason = excluded.reason, "
                              "text = excluded.text, extracted_at = excluded.extracted_at"),
               // Empty, never NULL: the columns are NOT NULL.
               {file_id, state, reason.isNull() ? QStringLiteral("") : reason, text.isNull() ? QStringLiteral("") : text,
                now_text()});
        // The search text is rewritten after the upsert in the same call, so it already holds the
        // new text; the incident is looked up by the file's id.
        db::write_search_text(c, c.scalar(QStringLiteral("SELECT incident_id FROM incident_files WHERE id = ?"), {file_id})
                                     .toLongLong());
    });
}

QHash<qint64, FileTextStatus> FileTextRepo::statuses(const InboxConfig& cfg, qint64 incident_id)
{
    // Files with no text row yet are absent from the hash, not present with an empty state.
    return db::readonly(cfg, [&](db::Connection& c) {
        QHash<qint64, FileTextStatus> out;
        QSqlQuery q = c.exec(QStringLiteral("SELECT t.file_id, t.state, t.reason FROM file_texts t "
                                            "JOIN incident_files f ON f.id = t.file_id WHERE f.incident_id = ?"),
                             {incident_id});
        while (q.next())
            out.insert(q.value(0).toLongLong(), FileTextStatus{q.value(1).toString(), q.value(2).toString()});
        return out;
    });
}

std::vector<DocumentText> FileTextRepo::texts(const InboxConfig& cfg, const QList<qint64>& incident_ids)
{
    std::vector<DocumentText> out;
    // Without ids the query would end in "IN ()", which is not valid SQL, so the database is not
    // touched.
    if (incident_ids.isEmpty())
        return out;
    return db::readonly(cfg, [&](db::Connection& c) {
        QStringList marks;
        QVariantList params;
        // One placeholder per id, bound in order: three ids give "IN (?, ?, ?)".
        for (const qint64 id : incident_ids) {
            marks << QStringLiteral("?");
            params << id;
        }
        // Files whose text is empty, as save stores for a skip or a failure, are left out; rows
        // come grouped by incident, then by file id.
        QSqlQuery q = c.exec(QStringLiteral("SELECT f.incident_id, f.id, f.original_filename, t.text FROM file_texts t "
                                            "JOIN incident_files f ON f.id = t.file_id WHERE t.text <> '' AND "
                                            "f.incident_id IN (")
                                 + marks.join(QStringLiteral(", ")) + QStringLiteral(") ORDER BY f.incident_id, f.id"),
                             params);
        while (q.next())
            out.push_back(DocumentText{q.value(0).toLongLong(), q.value(1).toLongLong(), q.value(2).toString(),
                                       q.value(3).toString()});
        return std::move(out);
    });
}

} // namespace tessary
