/*
 * Tests how duplicate incoming incidents are found: first by Message-ID, then by the SHA-256 of
 * stored file contents. The fixture registers manual incidents through IncidentService and reads
 * SQLite's query plan to check that init_db rebuilds the two lookup indexes on a database that
 * lacks them. A mail built in code checks that parse_mail marks a signature logo as an inline
 * image. duplicate_check_paths then leaves that logo out, so two mails sharing only the logo are
 * not reported as repeats.
 */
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
    // Registers a manual incident, optionally carrying a Message-ID, and returns its row id; the
    // empty default gives an incident that only a content match can find.
    qint64 create(const QString& title, const QString& message_id = {})
    {
        ManualIncident r;
        r.title = title;
        r.actor = QStringLiteral("法務 太郎");
        r.source_message_id = message_id;
        return IncidentService::create_manual_incident(cfg, r);
    }
    // Each row of EXPLAIN QUERY PLAN carries its human-readable step in column 3; the steps are
    // joined with newlines so one contains() can look for an index name in any step.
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
    // The row is written while the indexes still exist; dropping them afterwards simulates an
    // older database whose data must survive init_db.
    const qint64 id = create(QStringLiteral("既存の受付"), QStringLiteral("<a@example.jp>"));
    {
        db::Connection c(cfg);
        c.exec(QStringLiteral("DROP INDEX idx_incidents_message_id"));
        c.exec(QStringLiteral("DROP INDEX idx_incident_files_sha256"));
    }
    // init_db on an existing file must recreate the dropped indexes, as the two plan checks below
    // show, and keep the incident rows.
    db::init_db(cfg);
    EXPECT_TRUE(plan(QStringLiteral("SELECT id FROM incidents WHERE source_message_id = 'x'"))
                    .contains(QStringLiteral("idx_incidents_message_id")));
    EXPECT_TRUE(plan(QStringLiteral("SELECT incident_id FROM incident_files WHERE sha256 IN ('a', 'b')"))
                    .contains(QStringLiteral("idx_incident_files_sha256")));
    // ASSERT rather than EXPECT so the [0] below never indexes an empty result.
    ASSERT_EQ(IncidentRepo::find_by_message_id(cfg, QStringLiteral("<a@example.jp>")).size(), 1u);
    EXPECT_EQ(IncidentRepo::find_by_message_id(cfg, QStringLiteral("<a@example.jp>"))[0].id, id);
    // An empty Message-ID is a guard case: mails without the header must not all match one
    // another.
    EXPECT_TRUE(IncidentRepo::find_by_message_id(cfg, QString()).empty()) << "no Message-ID finds nothing";
}

// Traced: seven incidents hold the same bytes of doc, and only by_mail also has the Message-ID.
// by_mail comes first and is listed once although it matches both ways. Next come the content
// matches newest first (by_file 5, 4, 3, 2), and the limit of 5 drops by_file 1 and 0.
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

    // The content of other matches no incident; passing it beside doc shows that unmatched paths
    // add nothing.
    const auto found = IncidentService::find_duplicates(cfg, QStringLiteral("<m@example.jp>"), {doc, other}, 5);
    ASSERT_EQ(found.size(), 5u);
    EXPECT_EQ(found[0].id, by_mail);
    EXPECT_EQ(found[1].id, by_file[5]);
    EXPECT_EQ(found[4].id, by_file[2]);

    EXPECT_TRUE(IncidentService::find_duplicates(cfg, QStringLiteral("<none@example.jp>"), {other}).empty());
    // A path that does not exist yields an empty result here instead of an exception.
    EXPECT_TRUE(IncidentService::find_duplicates(cfg, {}, {path(QStringLiteral("in/missing.pdf"))}).empty());
    // 64 characters: the 32-byte SHA-256 digest written as hex.
    EXPECT_EQ(IncidentService::file_sha256(doc).size(), 64);
}

/// A mail from one company: its signature logo (inline, with a Content-ID, or only marked
/// inline) and one real attachment.
QByteArray company_mail(const QByteArray& id, const QByteArray& body, const QByteArray& pdf, const QByteArray& logoHeader)
{
    // The logo bytes are identical in every mail built here, so their hash matches across mails;
    // base64 matches the part's transfer encoding.
    const QByteArray logo = QByteArray("\x89PNG\r\n\x1a\n logo of Example Corp").toBase64();
    // Three parts under multipart/related: the HTML body that refers to the logo by cid, the PNG
    // part carrying the given logo header, and the PDF attachment whose bytes differ per call.
    return "From: 営業 <sales@example.co.jp>\r\nSubject: =?utf-8?B?5L6d6aC8?=\r\nMessage-ID: <" + id
           + "@example.co.jp>\r\nMIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"r\"\r\n\r\n"
             "--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>" + body + "</p><img src=\"cid:logo\">\r\n"
             "--r\r\nContent-Type: image/png; name=\"logo.png\"\r\n" + logoHeader
           + "Content-Transfer-Encoding: base64\r\n\r\n" + logo + "\r\n"
             "--r\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"doc.pdf\"\r\n\r\n" + pdf
           + "\r\n--r--\r\n";
}

TEST_F(IncidentDuplicatesTest, TwoMailsSharingASignatureLogoAreNoRepeat)
{
    // Two ways a logo can be marked: with a Content-ID only, or with an inline disposition and no
    // Content-ID; the parser must treat both as inline.
    for (const QByteArray& logoHeader : {QByteArray("Content-ID: <logo>\r\n"),
                                        QByteArray("Content-Disposition: inline; filename=\"logo.png\"\r\n")}) {
        SCOPED_TRACE(logoHeader.toStdString());
        // The header's hash tags file names, Message-IDs and PDF bodies, so the second loop pass
        // does not match the incident made in the first.
        const QString tag = QString::number(qHash(logoHeader));
        MailParseResult first = parse_mail(write_file(QStringLiteral("in/first%1.eml").arg(tag),
                                                      company_mail("first" + tag.toLatin1(), "NDA", "%PDF nda " + tag.toLatin1(), logoHeader)));
        MailParseResult second = parse_mail(write_file(QStringLiteral("in/second%1.eml").arg(tag),
                                                       company_mail("second" + tag.toLatin1(), "売買", "%PDF sale " + tag.toLatin1(), logoHeader)));
        // Only the logo and the PDF count as attachments; the HTML body is not one, and the logo
        // comes first as in the mail.
        ASSERT_EQ(first.attachments.size(), 2);
        EXPECT_TRUE(first.attachments[0].inline_image);
        EXPECT_FALSE(first.attachments[1].inline_image);

        // The first mail is registered with everything it brought, the logo included.
        const qint64 id = create(QStringLiteral("NDA"), first.message_id);
        // The source .eml, the logo and the PDF are all stored, so the logo's hash is present in
        // the database for the next checks.
        for (const QString& p : QStringList{first.source_path, first.attachments[0].temp_path, first.attachments[1].temp_path})
            IncidentService::add_file(cfg, id, p, FileKind::RECEIVED, QStringLiteral("法務 太郎"));

        // The paths checked for the second mail are its source file and its PDF only; the inline
        // logo at index 0 is left out.
        EXPECT_EQ(second.duplicate_check_paths(), (QStringList{second.source_path, second.attachments[1].temp_path}));
        EXPECT_TRUE(IncidentService::find_duplicates(cfg, second.message_id, second.duplicate_check_paths()).empty());
        // The logo alone would have matched: the check above is what keeps quiet.
        EXPECT_FALSE(IncidentService::find_duplicates(cfg, {}, {second.attachments[0].temp_path}).empty());

        // The same mail again, saved under another name or without its Message-ID, is a repeat.
        const auto again = IncidentService::find_duplicates(cfg, {}, first.duplicate_check_paths());
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0].id, id);
    }
}

TEST_F(IncidentDuplicatesTest, TheParserKeepsTheMessageIdOfARealMail)
{
    // The corpus directory is a build-time path; the test is skipped rather than failed when it is
    // absent.
    if (!QFileInfo::exists(QStringLiteral(TESSARY_CORPUS_DIR)))
        GTEST_SKIP() << "mail corpus not present";
    // A real mail from the corpus, so the Message-ID header is read as found in the wild, not from
    // a hand-built mail.
    const MailParseResult r = parse_mail(QStringLiteral(TESSARY_CORPUS_DIR "/eml/ja-utf8-encoded-word-in-filename.eml"));
    EXPECT_EQ(r.message_id, QStringLiteral("<57a815bf0910160539m64240421gb35ea52e101aedbc@mail.gmail.com>"));
}

} // namespace
