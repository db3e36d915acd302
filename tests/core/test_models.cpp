/*
 * Checks the code tables for incident statuses, file kinds and waiting-on values, and the rule for
 * a user's display name. Label and folder lookups pass unknown codes through unchanged. Each
 * status maps to what the case is waiting on, and the two status orderings differ at the on-hold
 * entry.
 */
#include "support/qt_printers.h"
#include "tessary/core/models.h"

#include <gtest/gtest.h>

using namespace tessary;

TEST(Models, UnknownCodesShowAsThemselves)
{
    // A code missing from the table comes back as its own label or folder name instead of an empty
    // string.
    EXPECT_EQ(IncidentStatus::label(QStringLiteral("mystery")), QStringLiteral("mystery"));
    EXPECT_EQ(FileKind::folder(QStringLiteral("mystery")), QStringLiteral("mystery"));
    EXPECT_EQ(FileKind::label(QStringLiteral("mystery")), QStringLiteral("mystery"));
    EXPECT_EQ(IncidentStatus::label(IncidentStatus::ON_HOLD), QStringLiteral("保留"));
    EXPECT_EQ(FileKind::folder(FileKind::SOURCE_EMAIL), QStringLiteral("00_source_email"));
}

TEST(Models, WaitingOnFollowsStatus)
{
    EXPECT_EQ(waiting_on_for_status(IncidentStatus::ON_HOLD), WaitingOn::NONE);
    // An empty status string maps to LEGAL, not to NONE.
    EXPECT_EQ(waiting_on_for_status(QString()), WaitingOn::LEGAL);
    EXPECT_EQ(waiting_on_for_status(IncidentStatus::EXTERNAL_WAITING), WaitingOn::EXTERNAL);
    // The first four waiting-on labels are the labels of the statuses that lead to them.
    for (const QString& s : {IncidentStatus::LEGAL_WORKING, IncidentStatus::REQUESTER_WAITING,
                             IncidentStatus::EXTERNAL_WAITING, IncidentStatus::INTERNAL_WAITING})
        EXPECT_EQ(WaitingOn::label(waiting_on_for_status(s)), IncidentStatus::label(s));
}

TEST(Models, OrdersDifferWhereTheyShould)
{
    // ALL holds nine statuses. DISPLAY_ORDER puts ON_HOLD before COMPLETED while ALL puts it
    // after, so callers must pick the list that matches their use.
    EXPECT_EQ(IncidentStatus::ALL.size(), 9);
    EXPECT_LT(IncidentStatus::DISPLAY_ORDER.indexOf(IncidentStatus::ON_HOLD),
              IncidentStatus::DISPLAY_ORDER.indexOf(IncidentStatus::COMPLETED));
    EXPECT_GT(IncidentStatus::ALL.indexOf(IncidentStatus::ON_HOLD), IncidentStatus::ALL.indexOf(IncidentStatus::COMPLETED));
    // The strings test pairs FileKind::ALL with catalogue names by index, so this order is relied
    // on there too.
    EXPECT_EQ(FileKind::ALL.last(), FileKind::SOURCE_EMAIL);
    // CLOSED is exactly these two statuses, in this order.
    EXPECT_EQ(IncidentStatus::CLOSED, QStringList({IncidentStatus::COMPLETED, IncidentStatus::WITHDRAWN}));
}

TEST(Models, UserDisplayFallsBackToLogin)
{
    User u;
    u.login_id = QStringLiteral("yamada");
    // Ordinary spaces plus an ideographic space count as blank, so the display falls back to the
    // login ID.
    u.display_name = QStringLiteral(" \u3000 ");
    EXPECT_EQ(u.display(), QStringLiteral("yamada"));
    u.display_name = QStringLiteral(" 山田 ");
    // A non-blank name is trimmed at both ends before it is shown.
    EXPECT_EQ(u.display(), QStringLiteral("山田"));
}
