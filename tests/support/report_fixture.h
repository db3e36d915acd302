#pragma once

#include "tessary/core/config.h"

#include <QString>

#include <optional>

namespace tessary::test {

/// One incident row written straight into the table, so reporting can be tested on exact
/// stored values (NULLs, stray codes, odd dates) that the services would never write.
struct IncidentSeed
{
    QString incident_no; // empty: INQ-2026-<running number>
    QString title = QStringLiteral("契約書レビュー");
    QString source_type = QStringLiteral("manual");
    std::optional<QString> requester_name = QStringLiteral("山田 太郎");
    std::optional<QString> requester_email = QStringLiteral("yamada@example.co.jp");
    std::optional<QString> requester_department = QStringLiteral("営業部");
    QString received_at = QStringLiteral("2026-04-01T09:00:00");
    std::optional<QString> assigned_to;
    std::optional<QString> category = QStringLiteral("契約審査");
    std::optional<QString> priority = QStringLiteral("normal");
    std::optional<QString> due_date;
    QString status = QStringLiteral("new");
    QString waiting_on; // empty: the one the status implies
    QString body_text;
    std::optional<QString> source_subject;
    std::optional<QString> source_sender;
    std::optional<QString> source_received_at;
    QString updated_at; // empty: received_at
    std::optional<QString> completed_at;
    int is_deleted = 0;
    int visible_files = 0;
    int hidden_files = 0;
};

/// Inserts the incident (and its file rows) in one write scope; returns its id.
qint64 insert_incident(const InboxConfig& cfg, const IncidentSeed& seed);

} // namespace tessary::test
