/*
 * Checks the drag-and-drop intake helpers: the predicates that classify one path by its last
 * suffix, partition_files, folder expansion, the summary text built from a partition, and
 * parse_drop_data, which splits a drop string into paths. partition_files sorts dropped paths into
 * kept and skipped lists after looking at the disk. For that reason, the partition tests first
 * write real files into a QTemporaryDir, since existence, size and name decide the outcome
 * together. Each list comparison also pins the order, and the expected lists follow the input
 * order.
 */
#include "tessary/intake/dnd_utils.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessary;

namespace {

// Creates or truncates the file and writes the bytes; QFile closes it when f goes out of scope. An
// ASSERT inside a void helper only returns from the helper, so a failed open marks the test failed
// but lets it run on.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

// The rows show that only the suffix after the last dot counts, case is ignored, and both slash
// styles work. They also show that a name with a leading dot and no further dot, such as ".tmp",
// has no extension at all, while ".hidden.js" still has ".js".
TEST(DndPredicates, LookOnlyAtTheLastExtensionOfTheName)
{
    struct Case
    {
        const char* path;
        bool dangerous, temp, office, dot, accepted;
    };
    // The "~$draft.docx" row is both an office lock file and an accepted .docx, so the predicates
    // answer independently; partition_files alone decides which rule wins.
    const Case cases[] = {
        {"C:/in/setup.EXE", true, false, false, false, false},
        {"/in/report.exe.tmp", false, true, false, false, false},
        {"/in/~$draft.docx", false, false, true, false, true},
        {"/in/.tmp", false, false, false, true, false},          // a dot file has no extension
        {"/in/.hidden.js", true, false, false, true, false},
        {"/in/..", false, false, false, false, false},
        {"/in/contract.PDF", false, false, false, false, true},
        {"/in/archive.7z", false, false, false, false, false},
        {"C:\\in\\notes.swp", false, true, false, false, false},
        {"/in/README", false, false, false, false, false},
    };
    for (const Case& c : cases) {
        // Names the row in any failure message, because one loop checks every case.
        SCOPED_TRACE(c.path);
        const QString p = QString::fromUtf8(c.path);
        EXPECT_EQ(is_dangerous(p), c.dangerous);
        EXPECT_EQ(is_temp_ext(p), c.temp);
        EXPECT_EQ(is_office_temp(p), c.office);
        EXPECT_EQ(is_dotfile(p), c.dot);
        EXPECT_EQ(is_accepted_ext(p), c.accepted);
    }
    // The table sizes are pinned so that adding or removing an extension also has to touch this
    // test.
    EXPECT_EQ(ACCEPTED_EXTS.size(), 15);
    EXPECT_EQ(DANGEROUS_EXTS.size(), 34);
    EXPECT_EQ(TEMP_EXTS.size(), 4);
}

// Several files match more than one rule, and each must land only in the list of the rule checked
// first. ".hidden.exe" is hidden and runnable but goes to excluded_dangerous, so the dangerous
// check comes before the hidden one. "a.exe.tmp" is only temp, because only its last suffix
// counts.
TEST(PartitionFiles, SortsEveryPathIntoExactlyOneListByRuleOrder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir d(dir.path());
    write_file(d.filePath("contract.pdf"), "%PDF");
    write_file(d.filePath("data.xyz"), "x");
    write_file(d.filePath("empty.pdf"), "");
    write_file(d.filePath("RUN.BAT"), "@echo");
    write_file(d.filePath(".hidden.exe"), "MZ");
    write_file(d.filePath("~$contract.docx"), "lock");
    write_file(d.filePath("a.exe.tmp"), "x");
    write_file(d.filePath(".tmp"), "x");
    write_file(d.filePath(".profile"), "");  // hidden wins over empty

    // deleted.pdf is never written, so it exercises not_found; input order is the order every list
    // is expected in.
    const QStringList input = {d.filePath("contract.pdf"), d.filePath("data.xyz"), d.filePath("empty.pdf"),
                               d.filePath("RUN.BAT"), d.filePath(".hidden.exe"), d.filePath("~$contract.docx"),
                               d.filePath("a.exe.tmp"), d.filePath(".tmp"), d.filePath(".profile"),
                               d.filePath("deleted.pdf")};
    const IntakePartition p = partition_files(input);
    // data.xyz shows that an unfamiliar suffix by itself does not exclude a file from kept.
    EXPECT_EQ(p.kept, QStringList({d.filePath("contract.pdf"), d.filePath("data.xyz")}));
    EXPECT_EQ(p.skipped_zero, QStringList{d.filePath("empty.pdf")});
    EXPECT_EQ(p.excluded_dangerous, QStringList({d.filePath("RUN.BAT"), d.filePath(".hidden.exe")}));
    EXPECT_EQ(p.skipped_temp, QStringList({d.filePath("~$contract.docx"), d.filePath("a.exe.tmp")}));
    EXPECT_EQ(p.skipped_hidden, QStringList({d.filePath(".tmp"), d.filePath(".profile")}));
    EXPECT_EQ(p.not_found, QStringList{d.filePath("deleted.pdf")});
    EXPECT_TRUE(p.error.isEmpty());
    // total_input counts each path once: 2 kept + 1 zero + 2 dangerous + 2 temp + 2 hidden + 1 not
    // found = 10, equal to the input size, so no path was dropped or counted twice.
    EXPECT_EQ(p.total_input(), input.size());
    EXPECT_TRUE(p.has_skipped());
}

// is_dangerous and is_risky never both hold for these names. ".EXE" checks case, and ".lnk. ."
// checks that trailing dots and blanks, which Windows drops from a name, do not hide the suffix.
TEST(DndPredicates, WhatWindowsRunsIsRefusedAndMacroDocumentsAndImagesAreRisky)
{
    for (const char* ext : {".com", ".pif", ".hta", ".lnk", ".wsf", ".wsh", ".cpl", ".jse", ".vbe", ".reg", ".jar",
                            ".msc", ".chm", ".scf", ".url", ".xll", ".settingcontent-ms", ".EXE", ".lnk. ."}) {
        SCOPED_TRACE(ext);
        EXPECT_TRUE(is_dangerous(QStringLiteral("/in/x") + QString::fromUtf8(ext)));
        EXPECT_FALSE(is_risky(QStringLiteral("/in/x") + QString::fromUtf8(ext)));
    }
    for (const char* ext : {".docm", ".xlsm", ".pptm", ".iso", ".img", ".vhdx", ".XLSM"}) {
        SCOPED_TRACE(ext);
        EXPECT_TRUE(is_risky(QStringLiteral("/in/x") + QString::fromUtf8(ext)));
        EXPECT_FALSE(is_dangerous(QStringLiteral("/in/x") + QString::fromUtf8(ext)));
    }
    // Ordinary documents and a .zip archive are not risky.
    for (const char* ext : {".docx", ".pdf", ".xlsx", ".zip"})
        EXPECT_FALSE(is_risky(QStringLiteral("/in/x") + QString::fromUtf8(ext))) << ext;

    // In a partition, a risky file stays in kept and is also listed in risky, while a dangerous
    // one appears only in excluded_dangerous. total_input is 4, not 6, so risky flags entries of
    // kept and is not counted as a list of its own.
    QTemporaryDir dir;
    const QDir d(dir.path());
    for (const char* name : {"a.lnk", "b.docm", "c.iso", "d.pdf"})
        write_file(d.filePath(name), "x");
    const IntakePartition p = partition_files({d.filePath("a.lnk"), d.filePath("b.docm"), d.filePath("c.iso"), d.filePath("d.pdf")});
    EXPECT_EQ(p.excluded_dangerous, QStringList{d.filePath("a.lnk")});
    EXPECT_EQ(p.kept, QStringList({d.filePath("b.docm"), d.filePath("c.iso"), d.filePath("d.pdf")}));
    EXPECT_EQ(p.risky, QStringList({d.filePath("b.docm"), d.filePath("c.iso")}));
    EXPECT_EQ(p.total_input(), 4);
}

// A folder path stands for the regular files directly in it; sub/c.pdf joins only when recursing,
// and neither the folder nor sub counts as an input.
TEST(PartitionFiles, AFolderGivesItsOwnFilesOnlyUnlessRecursing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir d(dir.path());
    write_file(d.filePath("a.pdf"), "1");
    write_file(d.filePath("b.docx"), "2");
    ASSERT_TRUE(d.mkdir("sub"));
    write_file(d.filePath("sub/c.pdf"), "3");

    const IntakePartition flat = partition_files({dir.path()});
    EXPECT_EQ(flat.total_input(), 2);
    // Sorted before comparing because the listing order of a folder is not fixed.
    QStringList kept = flat.kept;
    kept.sort();
    EXPECT_EQ(kept, QStringList({d.filePath("a.pdf"), d.filePath("b.docx")}));

    EXPECT_EQ(partition_files({dir.path()}, true).kept.size(), 3);
    EXPECT_EQ(expand_folder(dir.path(), true).size(), 3);
    // expand_folder gives nothing for a plain file or a missing path, rather than echoing the path
    // back.
    EXPECT_TRUE(expand_folder(d.filePath("a.pdf")).isEmpty());
    EXPECT_TRUE(expand_folder(d.filePath("missing")).isEmpty());
}

// A leading "~/" is replaced by the home folder before the lookup, and not_found reports the
// expanded path.
TEST(PartitionFiles, ExpandsTheHomeFolderAndReportsDevices)
{
    const IntakePartition p = partition_files({QStringLiteral("~/surely-not-here-4711.pdf")});
    ASSERT_EQ(p.not_found.size(), 1);
    EXPECT_EQ(p.not_found.first(), QDir::homePath() + QStringLiteral("/surely-not-here-4711.pdf"));
#ifndef _WIN32
    // /dev/null exists but is a device, and the test expects it in not_found rather than kept or
    // skipped_zero.
    EXPECT_EQ(partition_files({QStringLiteral("/dev/null")}).not_found, QStringList{"/dev/null"});
#endif
}

// A default partition still prints the kept line with 0. Each skip line appears only when its list
// is non-empty, in the fixed order zero, temp, hidden, dangerous, not found, read error. Each line
// shows its list's size, so error with two entries reads 2.
TEST(IntakeSummary, ListsTheKeptLineThenOnlyNonEmptySkipLines)
{
    IntakePartition p;
    EXPECT_EQ(p.summary_text(), QStringLiteral("取込対象: 0 件"));
    EXPECT_FALSE(p.has_skipped());
    EXPECT_EQ(p.total_input(), 0);

    p.kept = {"a", "b"};
    p.skipped_zero = {"c"};
    EXPECT_EQ(p.summary_text(), QStringLiteral("取込対象: 2 件\n0 バイトのため除外: 1 件"));
    EXPECT_EQ(p.total_input(), 3);

    p.skipped_temp = {"d"};
    p.skipped_hidden = {"e"};
    p.excluded_dangerous = {"f"};
    p.not_found = {"g"};
    p.error = {"h", "i"};
    EXPECT_EQ(p.summary_text(), QStringLiteral("取込対象: 2 件\n0 バイトのため除外: 1 件\n一時ファイルのため除外: 1 件\n"
                                               "隠しファイルのため除外: 1 件\n実行ファイルのため除外: 1 件\n"
                                               "パスが見つかりませんでした: 1 件\n読み取りエラーで除外: 2 件"));
}

// Spaces and tabs separate paths and a brace group is one path, so names with blanks survive. An
// unclosed brace takes the rest of the text, adjacent groups split without a blank, "{}" gives one
// empty path, and a line feed is not a separator.
TEST(ParseDropData, SplitsBlanksAndBraces)
{
    const std::pair<const char*, QStringList> cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"/a/b.pdf {/c/with blank.docx}", {"/a/b.pdf", "/c/with blank.docx"}},
        {"{/x y/1.pdf}{/z/2.pdf} /w", {"/x y/1.pdf", "/z/2.pdf", "/w"}},
        {"/a.pdf {/unclosed rest of text", {"/a.pdf", "/unclosed rest of text"}},
        {"\t/a\t\t/b ", {"/a", "/b"}},
        {"{}", {""}},
        {"/line\nfeed", {"/line\nfeed"}},
    };
    for (const auto& [data, expected] : cases) {
        SCOPED_TRACE(data);
        EXPECT_EQ(parse_drop_data(QString::fromUtf8(data)), expected);
    }
}
