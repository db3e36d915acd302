/*
 * Looks for live incidents that already hold a given mail or given files, in two passes: first by
 * Message-ID through the repository, then by the SHA-256 of each file's content. Both passes feed
 * one collecting lambda, which drops repeated incident ids and stops at the limit, so the
 * Message-ID matches always fill the result first.
 */
#include "tessary/services/incident_duplicates.h"

#include "tessary/repositories/incident_repository.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <set>

namespace tessary::IncidentService {

QString file_sha256(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

std::vector<Incident> find_duplicates(const InboxConfig& cfg, const QString& message_id,
                                      const QStringList& paths, int limit)
{
    std::vector<Incident> found;
    std::set<qint64> seen;
    // Takes the rows in the repository's order and returns at the limit. An id already taken in
    // the first pass is skipped, so an incident found both ways appears once, in its Message-ID
    // place.
    const auto take = [&](std::vector<Incident> rows) {
        for (Incident& row : rows) {
            if (static_cast<int>(found.size()) >= limit)
                return;
            if (seen.insert(row.id).second)
                found.push_back(std::move(row));
        }
    };
    take(IncidentRepo::find_by_message_id(cfg, message_id, limit));
    if (static_cast<int>(found.size()) >= limit)
        return found;

    const qint64 size_limit = qint64(cfg.max_file_size_mb) * 1024 * 1024;
    QStringList digests;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        // Empty files, non-files and files over a positive storage limit are never hashed; a limit
        // of 0 or less checks no size.
        if (!info.isFile() || info.size() == 0 || (size_limit > 0 && info.size() > size_limit))
            continue;
        const QString digest = file_sha256(path);
        if (!digest.isEmpty())
            digests << digest;
    }
    take(IncidentRepo::find_by_file_sha256(cfg, digests, limit));
    return found;
}

} // namespace tessary::IncidentService
