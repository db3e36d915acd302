#pragma once

#include "tessary/core/config.h"
#include "tessary/core/models.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace tessary::IncidentService {

/// SHA-256 of a file's content as lower-case hex, as stored with every file; empty when the
/// file cannot be read.
QString file_sha256(const QString& path);

/// Live incidents that already hold this mail or one of these files: those registered from a
/// mail with the same Message-ID first, then those holding a file with the same content; each
/// once, newest first within each group, at most `limit` in all. Files larger than the storage
/// limit are not read, since no incident can hold them.
std::vector<Incident> find_duplicates(const InboxConfig& cfg, const QString& message_id,
                                      const QStringList& paths, int limit = 5);

} // namespace tessary::IncidentService
