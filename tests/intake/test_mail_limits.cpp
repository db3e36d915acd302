// Mails past the nesting and boundary limits, generated at run time: what lies above the limit
// is kept, and the banner's warnings say that the rest was not read.
#include "tessary/intake/mail_parser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessary;

namespace {

// Each level opens a multipart/mixed with its own boundary b0, b1 and so on inside the previous
// one; the levels are closed innermost first, so every delimiter matches.
QByteArray nested_multiparts(int levels)
{
    // A text body and an attachment at the top, another attachment at the very bottom.
    QByteArray mail = "From: a@example.com\r\nSubject: deep\r\nContent-Type: multipart/mixed; boundary=\"top\"\r\n\r\n"
                      "--top\r\nContent-Type: text/plain\r\n\r\nthe body\r\n"
                      "--top\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"top.pdf\"\r\n\r\n%PDF\r\n"
                      "--top\r\n";
    for (int i = 0; i < levels; ++i)
        mail += "Content-Type: multipart/mixed; boundary=\"b" + QByteArray::number(i) + "\"\r\n\r\n--b" + QByteArray::number(i) + "\r\n";
    mail += "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"deep.pdf\"\r\n\r\n%PDF\r\n";
    for (int i = levels - 1; i >= 0; --i)
        mail += "--b" + QByteArray::number(i) + "--\r\n";
    return mail + "--top--\r\n";
}

// Each message/rfc822 part's headers run on into the next Content-Type line, so the body of every
// attached message is the next message, down to the innermost text.
QByteArray nested_messages(int levels)
{
    QByteArray mail = "From: a@example.com\r\nSubject: forwarded\r\nContent-Type: multipart/mixed; boundary=\"top\"\r\n\r\n"
                      "--top\r\nContent-Type: text/plain\r\n\r\nthe body\r\n--top\r\n";
    for (int i = 0; i < levels; ++i)
        mail += "Content-Type: message/rfc822\r\n\r\nFrom: f@example.com\r\nSubject: fwd\r\n";
    mail += "Content-Type: text/plain\r\n\r\ninnermost\r\n--top--\r\n";
    return mail;
}

} // namespace

// One loop checks four mails. Each must parse, keep the top text body and list exactly the
// attachments above any limit, in order. Each must also give the named warning or, for the first
// case, no warning at all.
TEST(MailLimits, ContentBeyondTheLimitsIsReportedAndWhatLiesAboveKept)
{
    // 5000 characters exceed the 4096-character boundary limit that the last case's warning names.
    const QString boundary(5000, u'x');
    const struct
    {
        const char* what;
        QByteArray mail;
        QStringList attachments;
        QString warning; // empty: no warning at all
    } cases[] = {
        {"within the limit", nested_multiparts(200), {"top.pdf", "deep.pdf"}, {}},
        {"multiparts past the limit", nested_multiparts(1100), {"top.pdf"}, QStringLiteral("入れ子が 256 段を超えている")},
        {"attached messages past the limit", nested_messages(600), {}, QStringLiteral("入れ子が 256 段を超えている")},
        {"a boundary of 5,000 characters",
         "From: a@example.com\r\nSubject: long\r\nContent-Type: multipart/mixed; boundary=\"top\"\r\n\r\n"
         "--top\r\nContent-Type: text/plain\r\n\r\nthe body\r\n--top\r\nContent-Type: multipart/mixed; boundary=\""
             + boundary.toLatin1() + "\"\r\n\r\n--" + boundary.toLatin1()
             + "\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"inner.pdf\"\r\n\r\n%PDF\r\n--"
             + boundary.toLatin1() + "--\r\n--top--\r\n",
         {},
         QStringLiteral("区切り文字列が 4096 文字を超える")},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = QDir(dir.path()).filePath(QStringLiteral("limits.eml"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.mail);
        f.close();
        MailParseResult r = parse_mail(path);
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(r.body_text.startsWith(QStringLiteral("the body"))) << r.body_text.left(80).toStdString();
        QStringList names;
        for (const auto& a : r.attachments)
            names << a.filename;
        EXPECT_EQ(names, c.attachments);
        if (c.warning.isEmpty())
            EXPECT_TRUE(r.warnings.isEmpty()) << r.warnings.join(u'\n').toStdString();
        else
            EXPECT_TRUE(r.warnings.join(u'\n').contains(c.warning)) << r.warnings.join(u'\n').toStdString();
        // Removes the attachment copies before the next case reuses the same file name.
        r.cleanup();
    }
}

// .hta and .lnk are dropped with the executable warning. .xlsm and .iso are kept, each with a
// macro-or-disk-image warning that names the file in part order. The .pdf gets neither.
TEST(MailLimits, RunnableAttachmentsAreRefusedAndMacroDocumentsKeptWithAWarning)
{
    QByteArray mail = "From: a@example.com\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
    for (const char* name : {"invoice.hta", "shortcut.lnk", "budget.xlsm", "disk.iso", "contract.pdf"})
        mail += QByteArray("--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"")
                + name + "\"\r\n\r\ndata\r\n";
    mail += "--b--\r\n";
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("risky.eml"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(mail);
    f.close();
    MailParseResult r = parse_mail(path);
    QStringList names;
    for (const auto& a : r.attachments)
        names << a.filename;
    EXPECT_EQ(names, QStringList({"budget.xlsm", "disk.iso", "contract.pdf"}));
    EXPECT_EQ(r.warnings.filter(QStringLiteral("実行ファイル添付を除外しました")).size(), 2);
    const QStringList risky = r.warnings.filter(QStringLiteral("マクロを含み得る文書またはディスクイメージ"));
    ASSERT_EQ(risky.size(), 2);
    EXPECT_TRUE(risky[0].contains(QStringLiteral("budget.xlsm")));
    r.cleanup();
}

// The size limit is measured before a byte is read: a sparse 10 GB mail is refused at once with
// the limit's message, whatever its kind; a mail of exactly the limit is read.
TEST(MailLimits, MailOverTheSizeLimitIsRefusedUnread)
{
    QTemporaryDir dir;
    const struct
    {
        const char* name;
        qint64 size;
        int limit_mb;
        const char* error; // empty: no size error
    } cases[] = {
        {"huge.eml", 10LL << 30, 50, "ファイルサイズが上限 (50 MB) を超えています: huge.eml (10240.0 MB)"},
        {"huge.msg", 10LL << 30, 50, "ファイルサイズが上限 (50 MB) を超えています: huge.msg (10240.0 MB)"},
        {"over.eml", (1 << 20) + 1, 1, "ファイルサイズが上限 (1 MB) を超えています: over.eml (1.0 MB)"},
        {"exact.eml", 1 << 20, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile f(QDir(dir.path()).filePath(QString::fromUtf8(c.name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Subject: x\r\n\r\n");
        // resize gives the file its full length after the short header, without writing the bytes.
        ASSERT_TRUE(f.resize(c.size)); // sparse: nothing is written past the header
        f.close();
        QElapsedTimer timer;
        timer.start();
        // The second argument is the limit in MB; a file of exactly the limit passes, so only a
        // larger one is refused.
        MailParseResult r = parse_mail(f.fileName(), c.limit_mb);
        if (*c.error) {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.errors, QStringList{QString::fromUtf8(c.error)});
            EXPECT_EQ(r.source_path, f.fileName());
            // Finishing within 5 seconds for a 10 GB file shows that the refusal came before any
            // read.
            EXPECT_LT(timer.elapsed(), 5000) << "refused without reading";
        } else {
            // The exact-size mail is mostly zero bytes and may fail in other ways, so only the
            // absence of a size error is checked.
            EXPECT_FALSE(r.errors.join(u'\n').contains(QStringLiteral("ファイルサイズ"))) << r.errors.join(u'\n').toStdString();
        }
        r.cleanup();
        QFile::remove(f.fileName());
    }
}
