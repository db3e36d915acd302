#include "support/temp_data_root.h"
#include "tessary/db/db.h"
#include "tessary/intake/mail_parser.h"
#include "tessary/repositories/incident_repository.h"
#include "tessary/services/incident_duplicates.h"
#include "tessary/services/incident_service.h"

#include <QFileInfo>
#include <QSqlQuery>

using namespace tessary;

namespace {

class IncidentDuplicatesTest : public test::TempDataRoot
{
protected:
    qint64 create(const QString& title, const QString& message_id = {})
    {
        ManualIncident r;
        r.title = title;
        r.actor = QStringLiteral("法務 太郎");
        r.source_message_id = message_id;
        return IncidentService::create_manual_incident(cfg, r);
    }
    QString plan(const QString& sql)
    {
        db::Connection c(cfg);
        QSqlQuery q = c.exec(QStringLiteral("EXPLAIN QUERY PLAN ") + sql);
        QStringList steps;
        while (q.next())
            steps << q.value(3).toString();
        return steps.join(QLatin1Char('\n'));
    }
};

TEST_F(IncidentDuplicatesTest, AnExistingDatabaseGainsTheIndexesAtStartAndKeepsItsRows)
{
    const qint64 id = create(QStringLiteral("既存の受付"), QStringLiteral("<a@example.jp>"));
    {
        db::Connection c(cfg);
        c.exec(QStringLiteral("DROP INDEX idx_incidents_message_id"));
        c.exec(QStringLiteral("DROP INDEX idx_incident_files_sha256"));
    }
    db::init_db(cfg);
    EXPECT_TRUE(plan(QStringLiteral("SELECT id FROM incidents WHERE source_message_id = 'x'"))
                    .contains(QStringLiteral("idx_incidents_message_id")));
    EXPECT_TRUE(plan(QStringLiteral("SELECT incident_id FROM incident_files WHERE sha256 IN ('a', 'b')"))
                    .contains(QStringLiteral("idx_incident_files_sha256")));
    ASSERT_EQ(IncidentRepo::find_by_message_id(cfg, QStringLiteral("<a@example.jp>")).size(), 1u);
    EXPECT_EQ(IncidentRepo::find_by_message_id(cfg, QStringLiteral("<a@example.jp>"))[0].id, id);
    EXPECT_TRUE(IncidentRepo::find_by_message_id(cfg, QString()).empty()) << "no Message-ID finds nothing";
}

TEST_F(IncidentDuplicatesTest, MessageIdFirstThenFileContentEachOnceNewestFirstAtMostTheLimit)
{
    const QString doc = write_file(QStringLiteral("in/contract.pdf"), "%PDF-1.4 same bytes");
    const QString other = write_file(QStringLiteral("in/other.pdf"), "%PDF-1.4 other bytes");
    const qint64 by_mail = create(QStringLiteral("メールから"), QStringLiteral("<m@example.jp>"));
    IncidentService::add_file(cfg, by_mail, doc, FileKind::RECEIVED, QStringLiteral("法務 太郎"));
    std::vector<qint64> by_file;
    for (int i = 0; i < 6; ++i) {
        by_file.push_back(create(QStringLiteral("資料 %1").arg(i)));
        IncidentService::add_file(cfg, by_file.back(), doc, FileKind::RECEIVED, QStringLiteral("法務 太郎"));
    }

    const auto found = IncidentService::find_duplicates(cfg, QStringLiteral("<m@example.jp>"), {doc, other}, 5);
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found[0].id, by_mail);
    EXPECT_EQ(found[1].id, by_file[5]);
    EXPECT_EQ(found[4].id, by_file[2]);

    EXPECT_TRUE(IncidentService::find_duplicates(cfg, QStringLiteral("<none@example.jp>"), {other}).empty());
    EXPECT_TRUE(IncidentService::find_duplicates(cfg, {}, {path(QStringLiteral("in/missing.pdf"))}).empty());
    EXPECT_EQ(IncidentService::file_sha256(doc).size(), 64);
}

TEST_F(IncidentDuplicatesTest, TheParserKeepsTheMessageIdOfARealMail)
{
    if (!QFileInfo::exists(QStringLiteral(TESSARY_CORPUS_DIR)))
        GTEST_SKIP() << "mail corpus not present";
    const MailParseResult r = parse_mail(QStringLiteral(TESSARY_CORPUS_DIR "/eml/ja-utf8-encoded-word-in-filename.eml"));
    EXPECT_EQ(r.message_id, QStringLiteral("<57a815bf0910160539m64240421gb35ea52e101aedbc@mail.gmail.com>"));
}

} // namespace
