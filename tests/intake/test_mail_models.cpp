/*
 * Tests the mail result model without parsing any mail: the seven prefill keys and their
 * fallbacks, the HTML-to-text reduction used for an HTML-only body, and the private temporary
 * folder that holds attachment copies. ensure_tmp_dir makes that folder on first use and cleanup
 * removes it with its contents. The folder follows its result through moves and goes when its last
 * owner is destroyed or replaced.
 */
#include "tessary/core/logging.h"
#include "tessary/intake/mail_models.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tessary;

// The keys come back in alphabetical order, each empty for a fresh result, and source_type
// defaults to "unknown".
TEST(MailPrefill, FreshResultGivesSevenEmptyKeys)
{
    const MailParseResult r;
    const auto prefill = r.to_prefill();
    EXPECT_EQ(prefill.keys(), QStringList({"body_text", "requester_email", "requester_name", "source_received_at",
                                           "source_sender", "source_subject", "title"}));
    for (const QString& v : prefill)
        EXPECT_TRUE(v.isEmpty());
    EXPECT_EQ(r.source_type, QStringLiteral("unknown"));
}

// With no email, both requester_name and source_sender use from_name. With no plain body, the
// prefill body is stripped from body_html without writing back to body_text. Once from_email is
// set it wins for the sender, and a plain body wins over HTML.
TEST(MailPrefill, FallsBackToNameAndToTheHtmlBody)
{
    MailParseResult r;
    r.subject = QStringLiteral("契約書レビュー依頼");
    r.from_name = QStringLiteral("山田 花子");
    r.date = QStringLiteral("2026-04-13T10:15:00+09:00");
    r.body_html = QStringLiteral("<p>one</p><p>two</p>");
    auto p = r.to_prefill();
    EXPECT_EQ(p["title"], r.subject);
    EXPECT_EQ(p["source_subject"], r.subject);
    EXPECT_EQ(p["requester_name"], r.from_name);
    EXPECT_EQ(p["source_sender"], r.from_name);
    EXPECT_EQ(p["source_received_at"], r.date);
    EXPECT_EQ(p["body_text"], QStringLiteral("one\ntwo"));
    EXPECT_TRUE(r.body_text.isEmpty());

    r.from_email = QStringLiteral("hanako@example.co.jp");
    r.body_text = QStringLiteral("plain");
    p = r.to_prefill();
    EXPECT_EQ(p["source_sender"], r.from_email);
    EXPECT_EQ(p["requester_email"], r.from_email);
    EXPECT_EQ(p["body_text"], QStringLiteral("plain"));
}

// br tags become newlines in any spelling, and script and style blocks go with their content,
// though an unclosed script loses only its tag. "&amp;lt;" ends as "<" while an unknown entity
// stays. Block ends become newlines and runs of blank lines shrink to one. Full-width and no-break
// spaces are trimmed only at the ends.
TEST(StripHtml, ReducesMailHtmlStepByStep)
{
    const std::pair<QString, QString> cases[] = {
        {"", ""},
        {"a<br><BR/><br /><Br>b", "a\n\nb"},
        {"x<script type=\"t\">var a = '<p>';\n</SCRIPT>y", "xy"},
        {"x<script>never closed", "xnever closed"},
        {"<style>p { color: red }</style>text", "text"},
        {"&amp;lt; &eacute; &nbsp;&quot;q&quot; &#39;s&#39; &gt;", "< &eacute;  \"q\" 's' >"},
        {"<div>one</ div><li>two</LI>\n   \tthree", "one\ntwo\n\nthree"},
        {"<p>a</p>\n\n\n\n<p>b</p>", "a\n\nb"},
        {"<a\nhref=\"x\">link</a>", "link"},
        {QStringLiteral("\u3000 全角\u3000スペース \u00a0"), QStringLiteral("全角\u3000スペース")},
        {"<h3>T</h3>body", "T\nbody"},
        {"a\n\r  b", "a\n\r  b"},  // blanks after a carriage return stay
    };
    for (const auto& [html, text] : cases) {
        SCOPED_TRACE(html.toStdString());
        EXPECT_EQ(_strip_html(html), text);
    }
}

// The folder is made under the system temp path with the tessary_mail_ prefix. On POSIX it must
// have no group or other permission bits. cleanup clears tmp_dir too, so the next ensure makes a
// fresh folder.
TEST(MailTmpDir, IsPrivateCreatedOnceAndRemovedByCleanup)
{
    MailParseResult r;
    EXPECT_TRUE(r.tmp_dir().isEmpty());
    r.cleanup();  // nothing made yet: nothing happens
    const QString dir = r.ensure_tmp_dir();
    EXPECT_EQ(r.ensure_tmp_dir(), dir);
    EXPECT_TRUE(QFileInfo(dir).fileName().startsWith("tessary_mail_"));
    EXPECT_EQ(QFileInfo(dir).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
#ifndef _WIN32
    const auto perms = QFile::permissions(dir);
    EXPECT_FALSE(perms & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                          | QFile::WriteOther | QFile::ExeOther));
#endif
    QFile f(QDir(dir).filePath("a.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    f.close();
    r.attachments << MailAttachment{"a.txt", f.fileName(), 1, "text/plain"};
    EXPECT_TRUE(r.attachments.first().exists());

    r.cleanup();
    EXPECT_FALSE(QFileInfo::exists(dir));
    EXPECT_FALSE(r.attachments.first().exists());
    EXPECT_TRUE(r.tmp_dir().isEmpty());
    r.cleanup();
    const QString again = r.ensure_tmp_dir();
    EXPECT_NE(again, dir);
    r.cleanup();
}

// Moving empties the source, so cleanup on it leaves the folder alone. The folder is removed only
// when the result that holds it leaves scope at the closing brace.
TEST(MailTmpDir, MovesWithItsOwnerAndGoesWithTheLastOne)
{
    QString dir;
    {
        MailParseResult first;
        dir = first.ensure_tmp_dir();
        MailParseResult second(std::move(first));
        EXPECT_TRUE(first.tmp_dir().isEmpty());
        first.cleanup();
        EXPECT_TRUE(QFileInfo::exists(dir));

        MailParseResult third;
        const QString other = third.ensure_tmp_dir();
        third = std::move(second);  // the replaced result's folder goes at once
        EXPECT_FALSE(QFileInfo::exists(other));
        EXPECT_EQ(third.tmp_dir(), dir);
    }
    EXPECT_FALSE(QFileInfo::exists(dir));
}

// exists is false for an empty temp_path, for a missing path and for a folder, so it only holds
// for an existing file.
TEST(MailAttachmentExists, IsFalseForEmptyMissingAndFolders)
{
    EXPECT_FALSE(MailAttachment{}.exists());
    EXPECT_FALSE((MailAttachment{"x", "/surely/not/here.bin", 0, ""}).exists());
    EXPECT_FALSE((MailAttachment{"x", QDir::tempPath(), 0, ""}).exists());
}
