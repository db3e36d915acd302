/*
 * Maps the stored code sets to display labels, folder names and a default waiting-on party. Each
 * mapping is a function-local hash built on the first call. The lists fix the order in which codes
 * are offered: ALL follows definition order, DISPLAY_ORDER moves on_hold ahead of completed, and
 * CLOSED holds only completed and withdrawn. waiting_on_for_status ties the status set to the
 * waiting-on set.
 */
#include "tessary/core/models.h"

#include <QHash>

namespace tessary {

namespace {
// Passing the code as the default is what returns an unknown code unchanged; for example,
// lookup(labels, "archived") gives "archived".
QString lookup(const QHash<QString, QString>& table, const QString& code)
{
    return table.value(code, code);
}
} // namespace

const QStringList IncidentStatus::ALL = {NEW, CHECKING, LEGAL_WORKING, REQUESTER_WAITING, EXTERNAL_WAITING,
                                         INTERNAL_WAITING, COMPLETED, ON_HOLD, WITHDRAWN};
const QStringList IncidentStatus::DISPLAY_ORDER = {NEW, CHECKING, LEGAL_WORKING, REQUESTER_WAITING,
                                                   EXTERNAL_WAITING, INTERNAL_WAITING, ON_HOLD, COMPLETED,
                                                   WITHDRAWN};
// on_hold is not in CLOSED, so IncidentStatus::is_closed("on_hold") is false.
const QStringList IncidentStatus::CLOSED = {COMPLETED, WITHDRAWN};

QString IncidentStatus::label(const QString& code)
{
    // The labels for legal_working, requester_waiting, external_waiting and internal_waiting are
    // the same texts as the WaitingOn labels for legal, requester, external and internal.
    static const QHash<QString, QString> labels = {
        {NEW, QStringLiteral("未着手")},
        {CHECKING, QStringLiteral("内容確認中")},
        {LEGAL_WORKING, QStringLiteral("法務対応中")},
        {REQUESTER_WAITING, QStringLiteral("依頼者確認中")},
        {EXTERNAL_WAITING, QStringLiteral("相手方確認中")},
        {INTERNAL_WAITING, QStringLiteral("社内確認中")},
        {COMPLETED, QStringLiteral("完了")},
        {ON_HOLD, QStringLiteral("保留")},
        {WITHDRAWN, QStringLiteral("取下げ")},
    };
    return lookup(labels, code);
}

const QStringList WaitingOn::ALL = {LEGAL, REQUESTER, EXTERNAL, INTERNAL, NONE};

QString WaitingOn::label(const QString& code)
{
    static const QHash<QString, QString> labels = {
        {LEGAL, QStringLiteral("法務対応中")},
        {REQUESTER, QStringLiteral("依頼者確認中")},
        {EXTERNAL, QStringLiteral("相手方確認中")},
        {INTERNAL, QStringLiteral("社内確認中")},
        {NONE, QStringLiteral("なし")},
    };
    return lookup(labels, code);
}

// The three early statuses map to legal, each waiting status maps to its own party, and completed,
// on_hold and withdrawn map to none; for example, "external_waiting" gives "external".
QString waiting_on_for_status(const QString& status)
{
    static const QHash<QString, QString> table = {
        {IncidentStatus::NEW, WaitingOn::LEGAL},
        {IncidentStatus::CHECKING, WaitingOn::LEGAL},
        {IncidentStatus::LEGAL_WORKING, WaitingOn::LEGAL},
        {IncidentStatus::REQUESTER_WAITING, WaitingOn::REQUESTER},
        {IncidentStatus::EXTERNAL_WAITING, WaitingOn::EXTERNAL},
        {IncidentStatus::INTERNAL_WAITING, WaitingOn::INTERNAL},
        {IncidentStatus::COMPLETED, WaitingOn::NONE},
        {IncidentStatus::ON_HOLD, WaitingOn::NONE},
        {IncidentStatus::WITHDRAWN, WaitingOn::NONE},
    };
    // An empty or misspelt status gets legal, the same party as a new incident.
    return table.value(status, WaitingOn::LEGAL);
}

const QStringList Priority::ALL = {NORMAL, HIGH, URGENT};

QString Priority::label(const QString& code)
{
    static const QHash<QString, QString> labels = {
        {NORMAL, QStringLiteral("通常")},
        {HIGH, QStringLiteral("高")},
        {URGENT, QStringLiteral("緊急")},
    };
    return lookup(labels, code);
}

const QStringList SourceType::ALL = {MANUAL, OUTLOOK, TEAMS, SLACK, CHATWORK, LINEWORKS, GOOGLE_CHAT, OTHER};

QString SourceType::label(const QString& code)
{
    static const QHash<QString, QString> labels = {
        {MANUAL, QStringLiteral("手動入力")},
        {OUTLOOK, QStringLiteral("Outlook")},
        {TEAMS, QStringLiteral("Teams")},
        {SLACK, QStringLiteral("Slack")},
        {CHATWORK, QStringLiteral("Chatwork")},
        {LINEWORKS, QStringLiteral("LINE WORKS")},
        {GOOGLE_CHAT, QStringLiteral("Google Chat")},
        {OTHER, QStringLiteral("その他")},
    };
    return lookup(labels, code);
}

const QStringList FileKind::ALL = {RECEIVED, ADDITIONAL, LEGAL_WORKING, COUNTERPARTY_REVISION, FINAL, REFERENCE,
                                   SOURCE_EMAIL};

QString FileKind::label(const QString& code)
{
    static const QHash<QString, QString> labels = {
        {RECEIVED, QStringLiteral("受領資料")},
        {ADDITIONAL, QStringLiteral("追加資料")},
        {LEGAL_WORKING, QStringLiteral("法務作業版")},
        {COUNTERPARTY_REVISION, QStringLiteral("相手方修正版")},
        {FINAL, QStringLiteral("最終版")},
        {REFERENCE, QStringLiteral("参考資料")},
        {SOURCE_EMAIL, QStringLiteral("元メール")},
    };
    return lookup(labels, code);
}

QString FileKind::folder(const QString& code)
{
    // The numeric prefixes give the sub-folders a fixed listing order from 00_source_email through
    // 90_reference.
    static const QHash<QString, QString> folders = {
        {RECEIVED, QStringLiteral("10_received")},
        {ADDITIONAL, QStringLiteral("20_additional")},
        {LEGAL_WORKING, QStringLiteral("30_legal_working")},
        {COUNTERPARTY_REVISION, QStringLiteral("40_counterparty_revision")},
        {FINAL, QStringLiteral("50_final")},
        {REFERENCE, QStringLiteral("90_reference")},
        {SOURCE_EMAIL, QStringLiteral("00_source_email")},
    };
    return lookup(folders, code);
}

// TimelineEvent has no ALL list, and its completed and withdrawn codes have the same text as the
// status codes.
QString TimelineEvent::label(const QString& code)
{
    static const QHash<QString, QString> labels = {
        {CREATED, QStringLiteral("受付作成")},
        {STATUS_CHANGED, QStringLiteral("ステータス変更")},
        {WAITING_CHANGED, QStringLiteral("待ち先変更")},
        {NOTE_ADDED, QStringLiteral("メモ追加")},
        {FILE_ADDED, QStringLiteral("ファイル追加")},
        {ASSIGNED, QStringLiteral("担当者変更")},
        {COMPLETED, QStringLiteral("完了")},
        {REOPENED, QStringLiteral("再開")},
        {WITHDRAWN, QStringLiteral("取下げ")},
        {INCIDENT_UPDATED, QStringLiteral("受付情報更新")},
        {FILES_VERIFIED, QStringLiteral("整合性確認")},
    };
    return lookup(labels, code);
}

// UserRole::LEGAL and WaitingOn::LEGAL are both "legal", so the code alone does not show which set
// it comes from.
const QStringList UserRole::ALL = {ADMIN, LEGAL_MANAGER, LEGAL};

QString UserRole::label(const QString& code)
{
    static const QHash<QString, QString> labels = {
        {ADMIN, QStringLiteral("管理者")},
        {LEGAL_MANAGER, QStringLiteral("法務責任者")},
        {LEGAL, QStringLiteral("法務担当者")},
    };
    return lookup(labels, code);
}

QString User::display() const
{
    // A name of only spaces counts as empty; for example, display_name "  " with login_id "u01"
    // gives "u01".
    const QString name = display_name.trimmed();
    return name.isEmpty() ? login_id : name;
}

} // namespace tessary
