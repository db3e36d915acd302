// Compound files built here at run time with directories no writer would make: long sibling
// chains, links to themselves or out of range, streams declared larger than the file. Each must
// parse without crash or stall, on a thread whose stack is as small as Windows' main thread's,
// and say what it could not read.
#include "tessary/buildconfig.h"
#include "tessary/intake/cfb_directory.h"
#include "tessary/intake/mail_parser.h"
#include "tessary/intake/msg_reader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <functional>

using namespace tessary;

namespace {

constexpr quint32 NOSTREAM = 0xFFFFFFFFu;

/// One directory entry of the file to build; links are entry indexes.
struct Entry
{
    QString name;
    quint8 type = 2; // 1 storage, 2 stream, 5 root
    quint32 left = NOSTREAM;
    quint32 right = NOSTREAM;
    quint32 child = NOSTREAM;
    QByteArray data;
    std::optional<quint32> declared_size; // a size other than the data's
    bool looping_chain = false;           // the chain turns back to its start before its end
};

QByteArray utf16(const QString& s)
{
    return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
}

/// A version 3 compound file (512-byte sectors) holding the entries as given. The mini-stream
/// cutoff is 0, so every stream lies in ordinary sectors and no mini stream is needed.
QByteArray build_cfb(const std::vector<Entry>& entries)
{
    constexpr int SS = 512;
    std::vector<quint32> fat;
    QByteArray body;
    std::vector<quint32> starts(entries.size(), 0xFFFFFFFEu);
    for (size_t i = 0; i < entries.size(); ++i) {
        const QByteArray& d = entries[i].data;
        if (d.isEmpty())
            continue;
        const quint32 first = quint32(fat.size());
        const int n = int((d.size() + SS - 1) / SS);
        for (int k = 0; k < n; ++k)
            fat.push_back(k + 1 < n ? first + k + 1 : 0xFFFFFFFEu);
        // A looping chain turns back to its first sector one sector early.
        if (entries[i].looping_chain && n > 1)
            fat[first + n - 2] = first;
        starts[i] = first;
        body += d;
        body += QByteArray(n * SS - d.size(), '\0');
    }
    const quint32 dirFirst = quint32(fat.size());
    const int dirSectors = int((entries.size() * 128 + SS - 1) / SS);
    for (int k = 0; k < dirSectors; ++k)
        fat.push_back(k + 1 < dirSectors ? dirFirst + k + 1 : 0xFFFFFFFEu);
    QByteArray dir(dirSectors * SS, '\0');
    for (size_t i = 0; i < entries.size(); ++i) {
        char* e = dir.data() + i * 128;
        const QByteArray name = utf16(entries[i].name);
        memcpy(e, name.constData(), size_t(std::min<qsizetype>(name.size(), 62)));
        qToLittleEndian<quint16>(quint16(std::min<qsizetype>(name.size(), 62) + 2), e + 64);
        e[66] = char(entries[i].type);
        e[67] = 1;
        qToLittleEndian<quint32>(entries[i].left, e + 68);
        qToLittleEndian<quint32>(entries[i].right, e + 72);
        qToLittleEndian<quint32>(entries[i].child, e + 76);
        qToLittleEndian<quint32>(starts[i], e + 116);
        qToLittleEndian<quint32>(entries[i].declared_size.value_or(quint32(entries[i].data.size())), e + 120);
    }
    // FAT sectors cover themselves too.
    const quint32 fatFirst = quint32(fat.size());
    int fatSectors = 1;
    while (int(fat.size()) + fatSectors > fatSectors * (SS / 4))
        ++fatSectors;
    for (int k = 0; k < fatSectors; ++k)
        fat.push_back(0xFFFFFFFDu);
    fat.resize(size_t(fatSectors) * (SS / 4), 0xFFFFFFFFu);
    EXPECT_LE(fatSectors, 109);

    QByteArray header(SS, '\0');
    memcpy(header.data(), "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    qToLittleEndian<quint16>(0x3E, header.data() + 0x18);
    qToLittleEndian<quint16>(3, header.data() + 0x1A);
    qToLittleEndian<quint16>(0xFFFE, header.data() + 0x1C);
    qToLittleEndian<quint16>(9, header.data() + 0x1E);
    qToLittleEndian<quint16>(6, header.data() + 0x20);
    qToLittleEndian<quint32>(quint32(fatSectors), header.data() + 0x2C);
    qToLittleEndian<quint32>(dirFirst, header.data() + 0x30);
    qToLittleEndian<quint32>(0, header.data() + 0x38); // mini-stream cutoff
    qToLittleEndian<quint32>(0xFFFFFFFEu, header.data() + 0x3C);
    qToLittleEndian<quint32>(0xFFFFFFFEu, header.data() + 0x44);
    for (int i = 0; i < 109; ++i)
        qToLittleEndian<quint32>(i < fatSectors ? fatFirst + quint32(i) : 0xFFFFFFFFu, header.data() + 0x4C + 4 * i);
    QByteArray fatBytes(fatSectors * SS, '\0');
    for (size_t i = 0; i < fat.size(); ++i)
        qToLittleEndian<quint32>(fat[i], fatBytes.data() + i * 4);
    return header + body + dir + fatBytes;
}

QString substg(quint16 id, quint16 type)
{
    return QStringLiteral("__substg1.0_%1%2").arg(id, 4, 16, QLatin1Char('0')).arg(type, 4, 16, QLatin1Char('0')).toUpper();
}

/// A message: root, property stream, subject "chain", then `extra` streams chained from the
/// root's child through right-sibling links (the degenerate tree of the crash).
std::vector<Entry> chained_message(int extra)
{
    std::vector<Entry> e;
    e.push_back({.name = QStringLiteral("Root Entry"), .type = 5, .child = 1});
    e.push_back({.name = QStringLiteral("__properties_version1.0"), .right = 2, .data = QByteArray(32, '\0')});
    e.push_back({.name = substg(0x0037, 0x001F), .data = utf16(QStringLiteral("chain"))});
    for (int i = 0; i < extra; ++i) {
        e.back().right = quint32(e.size());
        e.push_back({.name = QStringLiteral("x%1").arg(i)});
    }
    return e;
}

class MsgDirectory : public ::testing::Test
{
protected:
    QString write(const QByteArray& bytes, const QString& name = QStringLiteral("crafted.msg"))
    {
        const QString path = QDir(m_dir.path()).filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    /// Runs the step on a thread with a 1 MB stack, as the main thread on Windows has.
    static void on_small_stack(const std::function<void()>& step)
    {
        std::unique_ptr<QThread> t(QThread::create(step));
        t->setStackSize(1024 * 1024);
        t->start();
        t->wait();
    }

    QTemporaryDir m_dir;
};

bool any_contains(const QStringList& list, const QString& part)
{
    return std::any_of(list.cbegin(), list.cend(), [&](const QString& s) { return s.contains(part); });
}

} // namespace

TEST_F(MsgDirectory, RepairBalancesLongChainsAndRefusesWhatIsBeyondTheBounds)
{
    // 8,000 siblings in one chain are legal (libgsf writes chains itself): they are relinked
    // into a balanced tree. Past the bounds the file is refused with a clear message.
    QByteArray ok = build_cfb(chained_message(8000));
    const cfb::DirectoryCheck check = cfb::repair_directory(ok);
    EXPECT_EQ(check.entries, 8003);
    EXPECT_EQ(check.damaged_links, 0);
    // A second pass over the repaired directory finds the same entries, nothing damaged.
    const cfb::DirectoryCheck again = cfb::repair_directory(ok);
    EXPECT_EQ(again.entries, 8003);
    EXPECT_EQ(again.damaged_links, 0);

    // A directory whose own sector chain loops after its first sector: the entries past the cut
    // are gone for good, the links into them are dropped once, and a second pass finds nothing
    // more to drop while still reporting the cut.
    QByteArray cut = build_cfb(chained_message(20));
    const quint32 dirFirst = qFromLittleEndian<quint32>(cut.constData() + 0x30);
    const quint32 fatSector = qFromLittleEndian<quint32>(cut.constData() + 0x4C);
    qToLittleEndian<quint32>(dirFirst, cut.data() + 512 * (fatSector + 1) + 4 * dirFirst); // loops to itself
    const cfb::DirectoryCheck cutCheck = cfb::repair_directory(cut);
    EXPECT_TRUE(cutCheck.directory_cut);
    EXPECT_GT(cutCheck.damaged_links, 0);
    EXPECT_LT(cutCheck.entries, 23);
    const cfb::DirectoryCheck cutAgain = cfb::repair_directory(cut);
    EXPECT_TRUE(cutAgain.directory_cut);
    EXPECT_EQ(cutAgain.damaged_links, 0);
    EXPECT_EQ(cutAgain.entries, cutCheck.entries);

    QByteArray wide = build_cfb(chained_message(cfb::MAX_CHILDREN + 10));
    try {
        cfb::repair_directory(wide);
        FAIL() << "a storage over the child bound was accepted";
    } catch (const msg::MsgReaderError& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("構造が異常"))) << e.what();
    }

    // Storages nested past the bound.
    std::vector<Entry> deep{{.name = QStringLiteral("Root Entry"), .type = 5, .child = 1}};
    for (int i = 0; i < cfb::MAX_NESTING + 5; ++i)
        deep.push_back({.name = QStringLiteral("s%1").arg(i), .type = 1, .child = quint32(deep.size() + 1)});
    deep.back().child = NOSTREAM;
    QByteArray deepBytes = build_cfb(deep);
    EXPECT_THROW(cfb::repair_directory(deepBytes), msg::MsgReaderError);

    for (const QByteArray& junk : {QByteArray(), QByteArray(600, 'x'), ok.left(512), ok.left(1000)}) {
        QByteArray copy = junk;
        EXPECT_THROW(cfb::repair_directory(copy), msg::MsgReaderError);
    }
}

TEST_F(MsgDirectory, CraftedDirectoriesNeitherCrashNorStallOnASmallStack)
{
#if !TESSARY_WITH_MSG
    GTEST_SKIP() << "built without the .msg reader";
#else
    // Damage cases that keep the subject readable, and chains that crashed the reader.
    struct Case
    {
        const char* what;
        std::vector<Entry> entries;
        bool ok;
        QString subject;
        QString message; // a warning (ok) or error (refused) that must be shown
    };
    std::vector<Case> cases;
    cases.push_back({"chain of 8,000 on a 1 MB stack", chained_message(8000), true, QStringLiteral("chain"), {}});
    cases.push_back({"chain of 40,000 (5 MB)", chained_message(40000), false, {}, QStringLiteral("構造が異常")});
    {
        auto e = chained_message(3);
        e[3].left = 3;      // a link to itself
        e[4].left = 999999; // out of range
        e[5].right = 1;     // back to an entry already reached
        cases.push_back({"self, out-of-range and looping links", e, true, QStringLiteral("chain"),
                         QStringLiteral("壊れた箇所が 3 か所")});
    }
    {
        auto e = chained_message(2);
        e[2].declared_size = 0x7FFFFFF0u; // a 2 GB subject
        cases.push_back({"2 GB subject", e, true, QString(), QStringLiteral("件名が大きすぎるため読み取れませんでした（宣言サイズ 2.0 GB）")});
    }
    {
        // The body's sector chain loops: the subject is still read and the body reported.
        auto e = chained_message(0);
        e[2].right = 3;
        e.push_back({.name = substg(0x1000, 0x001F), .data = utf16(QString(600, u'b')), .looping_chain = true});
        cases.push_back({"looping body chain", e, true, QStringLiteral("chain"),
                         QStringLiteral("本文を読み取れませんでした（データの格納位置の鎖が壊れています）")});
    }
    {
        // An attachment that declares 1.9 GB is too large, not empty.
        auto e = chained_message(0);
        e[2].right = 3;
        e.push_back({.name = QStringLiteral("__attach_version1.0_#00000000"), .type = 1, .child = 4});
        e.push_back({.name = QStringLiteral("__properties_version1.0"), .right = 5, .data = QByteArray(8, '\0')});
        e.push_back({.name = substg(0x3707, 0x001F), .right = 6, .data = utf16(QStringLiteral("big.bin"))});
        e.push_back({.name = substg(0x3701, 0x0102), .data = "x", .declared_size = 0x79999999u});
        cases.push_back({"1.9 GB attachment", e, true, QStringLiteral("chain"),
                         QStringLiteral("添付「big.bin」は大きすぎるため取り込めませんでした（宣言サイズ 1.9 GB）")});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = write(build_cfb(c.entries));
        MailParseResult r;
        on_small_stack([&] { r = parse_mail(path); });
        EXPECT_EQ(r.ok, c.ok) << r.errors.join(u'\n').toStdString() << " body=" << r.body_text.size();
        EXPECT_EQ(r.subject, c.subject);
        if (!c.message.isEmpty())
            EXPECT_TRUE(any_contains(c.ok ? r.warnings : r.errors, c.message))
                << (r.warnings + r.errors).join(u'\n').toStdString();
        else
            EXPECT_TRUE(r.warnings.isEmpty()) << r.warnings.join(u'\n').toStdString();
        EXPECT_TRUE(r.attachments.isEmpty());
        r.cleanup();
    }

    // The worker the home screen parses on returns the same, from the test's own thread.
    const QString chain = write(build_cfb(chained_message(8000)), QStringLiteral("worker.msg"));
    MailParseResult viaWorker = parse_mail_on_worker(chain, InboxConfig().max_file_size_mb, 1024 * 1024);
    EXPECT_TRUE(viaWorker.ok);
    EXPECT_EQ(viaWorker.subject, QStringLiteral("chain"));
    viaWorker.cleanup();
#endif
}
